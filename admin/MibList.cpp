/*
 * Reads and writes the MIB database in its compressed file format, and looks names up by OID
 * prefix. Payload lays out the count and the fixed-size entries, and SaveToFile compresses that
 * with zlib and replaces the file. ReadPayload inflates a file, and LoadFromPayload parses the
 * inflated bytes back through Add, which keeps OIDs unique.
 */
#include "admin/MibList.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace vanta::admin {
namespace {

constexpr std::size_t kCountSize = 4;
// Each entry is three counted-text fields at a fixed stride; the four filler bytes per entry come
// only after the last entry.
constexpr std::size_t kEntrySize = 3 * kShortStringField;
constexpr std::size_t kFillerPerEntry = 4;
constexpr std::size_t kInflateBlock = 262144;

// Writes one field: a length byte, the text, then zero padding up to kShortStringMax text bytes.
// The text must be at most kShortStringMax long.
void PutText(std::string& out, std::string_view text) {
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
  out.append(kShortStringMax - text.size(), '\0');
}

// A counted text at `offset`; what lies past the end of the data reads as empty.
std::string_view GetText(std::string_view payload, std::size_t offset) {
  if (offset >= payload.size()) return {};
  const std::size_t length = static_cast<unsigned char>(payload[offset]);
  // substr clamps the length to what remains, so a field cut short by the end of the data yields
  // the part that is present.
  return payload.substr(offset + 1, length);
}

std::string Inflate(const std::string& compressed) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw TMIBFileError("The decompressor could not be started.");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int result = Z_OK;
  // Output grows in 256 KiB blocks, each trimmed to what inflate filled. Any result but Z_OK ends
  // the loop, and only Z_STREAM_END counts as success, so data errors and truncated input both
  // throw below.
  while (result == Z_OK) {
    const std::size_t used = out.size();
    out.resize(used + kInflateBlock);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(kInflateBlock);
    result = inflate(&zs, Z_NO_FLUSH);
    out.resize(used + kInflateBlock - zs.avail_out);
    if (result == Z_BUF_ERROR && zs.avail_in == 0) break;  // the input ends before the stream
  }
  inflateEnd(&zs);
  if (result != Z_STREAM_END) throw TMIBFileError("The file is not a valid MIB database (corrupt compressed data).");
  return out;
}

}  // namespace

std::string TMIBData::Lookup(std::string_view oid) const {
  const TMIBItem* best = nullptr;
  std::size_t bestLength = 0;
  for (const auto& item : items_) {
    const std::string_view entry = item->OID.View();
    if (entry.size() > bestLength && oid.substr(0, entry.size()) == entry) {
      best = item.get();
      bestLength = entry.size();
    }
  }
  return best != nullptr ? best->Name.Str() : std::string("Unknown");
}

const TMIBItem* TMIBData::ByIndex(std::int32_t index) const {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

bool TMIBData::Add(std::string_view oid, std::string_view description, std::string_view name) {
  const ShortString key(oid);
  // A linear search, so loading n entries costs on the order of n² comparisons.
  if (std::any_of(items_.begin(), items_.end(), [&key](const auto& item) { return item->OID == key; })) {
    return false;
  }
  // Add takes description before name, but TMIBItem stores name before description.
  items_.push_back(std::make_unique<TMIBItem>(TMIBItem{key, name, description}));
  return true;
}

std::string TMIBData::Payload() const {
  std::string out;
  out.reserve(kCountSize + (kEntrySize + kFillerPerEntry) * items_.size());
  const auto count = static_cast<std::uint32_t>(items_.size());
  // The count is written low byte first; 300 entries become 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((count >> shift) & 0xFF));
  for (const auto& item : items_) {
    PutText(out, item->OID.View());
    PutText(out, item->Name.View());
    PutText(out, item->Description.View());
  }
  // Readers of the format expect room for four more bytes per entry after the last one.
  out.append(kFillerPerEntry * items_.size(), '\0');
  return out;
}

bool TMIBData::SaveToFile(const std::string& path) const {
  const std::string payload = Payload();
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  std::string compressed(size, '\0');
  // Compression level 1, as the format uses. compressBound sizes the buffer for the worst case,
  // and the resize trims it to the real size.
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(payload.data()), static_cast<uLong>(payload.size()),
                1) != Z_OK) {
    return false;
  }
  compressed.resize(size);
  // Written beside the target and renamed over it, so a failed save leaves the old file whole.
  const std::string temp = path + ".tmp";
  {
    // The block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(compressed.data(), static_cast<std::streamsize>(compressed.size())) || !out.flush()) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::string TMIBData::ReadPayload(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TMIBFileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  const std::string compressed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a real read error; hitting end of file during the read only sets eof and fail.
  if (in.bad()) throw TMIBFileError("Cannot read file \"" + path + "\".");
  return Inflate(compressed);
}

bool TMIBData::LoadFromFile(const std::string& path) { return LoadFromPayload(ReadPayload(path)); }

bool TMIBData::LoadFromPayload(std::string_view payload) {
  // Clearing first means that every `false` return leaves no entries.
  Clear();
  if (payload.size() < kCountSize) return false;
  std::int32_t count = 0;
  // The bytes are assembled from index 3 down to 0, which reads the count as little-endian.
  for (int i = 3; i >= 0; --i) {
    count = static_cast<std::int32_t>((static_cast<std::uint32_t>(count) << 8) |
                                      static_cast<unsigned char>(payload[static_cast<std::size_t>(i)]));
  }
  // An entry that starts past the end of the data is not in the file: the count cannot be held.
  // (Fields missing at the end of the last entry read as empty texts.)
  if (count < 0 || static_cast<std::size_t>(count) > (payload.size() - kCountSize + kEntrySize - 1) / kEntrySize) {
    return false;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    const std::size_t at = kCountSize + kEntrySize * i;
    // A second entry with an OID already read is dropped: OIDs stay unique.
    Add(GetText(payload, at), GetText(payload, at + 2 * kShortStringField),
        GetText(payload, at + kShortStringField));
  }
  return true;
}

}  // namespace vanta::admin
