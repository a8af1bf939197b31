#pragma once
// Reading and writing Windows BMP pictures.
//
// The reader takes uncompressed pictures of 1, 4, 8 (palette), 24 and 32
// bits per pixel (32-bit also with bit-field masks), bottom-up or top-down,
// and always gives a 24-bit picture (top row first, alpha dropped). It
// trusts nothing in the headers: sizes, offsets and palette counts are
// checked against the data, arithmetic is overflow-safe, and a picture of
// more than kMaxBmpPixels pixels is refused. The writer produces a plain
// 24-bit bottom-up BMP.
//
// All functions are reentrant; they touch only their arguments.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TBitmap24;

// Largest picture the reader accepts (width x height).
constexpr int64_t kMaxBmpPixels = int64_t{1} << 26;
// Largest side the reader accepts.
constexpr int32_t kMaxBmpSide = 32767;

// Decodes a BMP held in memory into bitmap. On failure returns false, leaves
// bitmap unchanged and, when error is given, stores a short reason.
bool DecodeBmp(const uint8_t *data, size_t size, TBitmap24 &bitmap, std::string *error = nullptr);

// Reads a BMP file (see DecodeBmp). The reason names the failure, not the file.
bool LoadBmpFile(const std::filesystem::path &file, TBitmap24 &bitmap, std::string *error = nullptr);

// A 24-bit bottom-up BMP of bitmap.
std::vector<uint8_t> EncodeBmp24(const TBitmap24 &bitmap);

// Writes EncodeBmp24(bitmap) to file (created or replaced).
bool SaveBmpFile(const std::filesystem::path &file, const TBitmap24 &bitmap, std::string *error = nullptr);
