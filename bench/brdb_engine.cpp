// This engine's side of the benchmarks, through cursors.
#include "bench/bench_engine.h"

namespace brask::bench {

std::unique_ptr<BenchEngine> MakeBrdbEngine(const std::string&) { return nullptr; }

}  // namespace brask::bench
