// Operations on whole expression trees: questions about what a tree
// holds, copying, freeing, comparing, small rewrites of comparisons, and
// the byte stream that carries a tree to and from table files and peers.
//
// Every operation walks a tree through Left, Right and Arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/exp_token.h"

namespace brdb {

// The highest tree the parser builds and the stream loader accepts.
inline constexpr int32_t kMaxTokenTreeDepth = 1024;
// The deepest nesting of operands (parentheses, function arguments) the
// parser follows.
inline constexpr int32_t kMaxParseNesting = 200;

// Tree questions. Each searches the operand of a unary node, Left and
// Right of binary and compare nodes, and every argument of extended and
// function nodes.
bool ContainsColumnReference(const TExpToken* token);
bool ContainsConstant(const TExpToken* token);
// A unary node is only tested itself (its operand is not searched).
bool ContainsNotOperator(const TExpToken* token);
// A column reached without entering the argument of an aggregate.
bool HasColumnOutsideAggregate(const TExpToken* token);
// Compare-operator nodes are not searched.
bool ContainsAggregate(const TExpToken* token);
bool ContainsTextSearch(const TExpToken* token);

// The first column node in the order operand, Left, Right, arguments.
TExpToken* FindColumnToken(TExpToken* token);
// The node that stands last in the expression text (for error positions).
TExpToken* LastTokenInText(TExpToken* token);
// 21..27 for SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV (any case), else 0.
uint8_t AggregateCode(std::string_view name);

// > and < swap, >= and <= swap; other codes stay.
void MirrorComparison(TExpToken* token);
TExpToken* SwapOperands(TExpToken* token);
// MirrorComparison then SwapOperands: a > 5 becomes 5 < a.
void ReverseComparison(TExpToken* token);
// Puts B in A's slot of A's Parent and then A in B's slot of B's Parent
// (Left when the node is its parent's Left, else Right). Parent fields
// are left as they were.
void ExchangeTreeNodes(TExpToken* a, TExpToken* b);
// Root := Condition when Root is null, else AND(Root, Condition).
void AppendAndCondition(TExpToken*& root, TExpToken* condition);

// A deep copy (nullptr for nullptr; nullptr arguments stay nullptr).
TExpToken* CopyTokenTree(const TExpToken* token);
// Frees Left, Right, each argument, then the token; token := nullptr.
void FreeTokenTree(TExpToken*& token);
// Structural equality by SameTokens over the whole trees.
bool SameTokenTrees(const TExpToken* a, const TExpToken* b);

// Owning handle over a whole tree.
struct TokenTreeDeleter {
  void operator()(TExpToken* token) const {
    FreeTokenTree(token);
  }
};
using TokenTreePtr = std::unique_ptr<TExpToken, TokenTreeDeleter>;

// Writes the stream of the tree into buffer (grown as needed, written
// from offset 0) and returns its length; 0 for nullptr. Positions of
// absent parts are written as 0. REQUIRES: no nullptr arguments.
int32_t SaveTokenTree(TExpToken* token, std::vector<uint8_t>& buffer);

// Rebuilds a tree from buffer[0, length) into root and returns the offset
// after the last record read; 0 and root = nullptr for a null buffer.
// Trees arrive from table files and peers, so every record is checked
// (TExpToken::ReadRecord), each present part must start where the stream
// says, every argument must be present and the depth is limited to
// kMaxTokenTreeDepth. A malformed stream gives -1 and root = nullptr.
int32_t LoadTokenTree(const uint8_t* buffer, size_t length, TExpToken*& root);

// Renumber kinds for peers of engine version 4.05 and older, and back.
void ToOldTokenKinds(TExpToken* token);
void FromOldTokenKinds(TExpToken* token);

}  // namespace brdb
