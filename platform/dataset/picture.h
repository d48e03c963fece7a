// Pictures, reduced to what the data layer does with them: a graphic is
// the bytes of an image file as its stream holds them, a bitmap is one
// kind of graphic, and a picture holds one graphic (or none). Nothing here
// decodes an image; the Qt layer shows them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/persistent.h"
#include "platform/dataset/stream.h"

namespace brask::data {

class TGraphic : public TPersistent {
 public:
  std::string ClassName() const override { return "TGraphic"; }
  bool Empty() const { return bytes_.empty(); }
  // Writes the image's bytes at the stream's position.
  void SaveToStream(TStream& stream) const;
  // Takes the bytes from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void Assign(const TPersistent* source) override;

 private:
  std::vector<uint8_t> bytes_;
};

class TBitmap : public TGraphic {
 public:
  std::string ClassName() const override { return "TBitmap"; }
};

class TPicture : public TPersistent {
 public:
  std::string ClassName() const override { return "TPicture"; }
  // The graphic held, or nullptr.
  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }
  // The graphic when it is a bitmap, else nullptr.
  TBitmap* Bitmap() const { return dynamic_cast<TBitmap*>(graphic_.get()); }

 private:
  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace brask::data
