/*
 * Image bytes move unchanged between a stream and memory, or from one graphic to another.
 */
#include "platform/dataset/picture.h"

namespace brask::data {

void TGraphic::SaveToStream(TStream& stream) const {
  if (!bytes_.empty()) stream.WriteBuffer(bytes_.data(), static_cast<int64_t>(bytes_.size()));
}

void TGraphic::LoadFromStream(TStream& stream) {
  const std::string rest = stream.ReadRest();
  bytes_.assign(rest.begin(), rest.end());
}

void TGraphic::Assign(const TPersistent* source) {
  // The cast also accepts derived classes, so a TBitmap can be assigned to a plain TGraphic.
  if (const auto* graphic = dynamic_cast<const TGraphic*>(source)) {
    bytes_ = graphic->bytes_;
    return;
  }
  TPersistent::Assign(source);
}

}  // namespace brask::data
