/*
 * Collects named entries in memory and lays them out as one bundle: header, entry table, then
 * data. The public Add methods turn their input into bytes and share one checked Add, so the
 * limits hold for every kind. Nothing is encoded until ToBytes, which leaves the entries in place,
 * so a writer can be written out more than once.
 */
#include "host/assets/asset_bundle_writer.h"

#include "host/bytes/bytes.h"
#include "host/checksum.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/text.h"

namespace corvane::host::assets {

AssetBundleWriter& AssetBundleWriter::Add(std::string name, AssetBundleEntryKind kind,
                                          std::vector<std::uint8_t> data) {
  // All checks come before the entry is stored, so a refused one leaves the writer as it was.
  if (text::IsBlank(name)) throw ArgumentException("An entry needs a name.", "name");
  if (name.size() > kMaxAssetBundleNameBytes)
    throw ArgumentException("The entry name is too long.", "name");
  if (entries_.size() >= kMaxAssetBundleEntries)
    throw ArgumentException("The bundle holds too many entries.", "name");
  for (const auto& entry : entries_)
    if (entry.name == name) throw ArgumentException("The entry was added before: " + name, "name");
  entries_.push_back({std::move(name), kind, std::move(data)});
  return *this;
}

AssetBundleWriter& AssetBundleWriter::AddText(std::string name, std::string_view text) {
  return Add(std::move(name), AssetBundleEntryKind::Text,
             std::vector<std::uint8_t>(text.begin(), text.end()));
}

AssetBundleWriter& AssetBundleWriter::AddBytes(std::string name, std::vector<std::uint8_t> bytes) {
  return Add(std::move(name), AssetBundleEntryKind::Bytes, std::move(bytes));
}

AssetBundleWriter& AssetBundleWriter::AddTemplate(std::string name, const TemplateNode& root) {
  const std::string text = WriteTemplate(root);
  return Add(std::move(name), AssetBundleEntryKind::Template,
             std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> AssetBundleWriter::ToBytes() const {
  // Starts as the header size (4 + 4 + 4) and grows by 23 bytes plus the name for each entry,
  // ending where the data begins. One entry named "a" gives 12 + 24 = 36. The table loop then
  // moves it past each entry's data.
  std::uint64_t offset = 12;
  for (const auto& entry : entries_) offset += 1 + 2 + entry.name.size() + 8 + 8 + 4;
  std::uint64_t data_size = 0;
  for (const auto& entry : entries_) data_size += entry.data.size();
  bytes::ByteWriter out(static_cast<std::size_t>(offset + data_size));
  out.WriteText(kAssetBundleMagic);
  out.WriteLe(kAssetBundleVersion);
  out.WriteLe(static_cast<std::uint32_t>(entries_.size()));
  for (const auto& entry : entries_) {
    out.WriteU8(static_cast<std::uint8_t>(entry.kind));
    // Fits in 16 bits because Add refuses names above 1024 bytes.
    out.WriteLe(static_cast<std::uint16_t>(entry.name.size()));
    out.WriteText(entry.name);
    out.WriteLe(offset);
    out.WriteLe(static_cast<std::uint64_t>(entry.data.size()));
    out.WriteLe(Crc32(entry.data));
    offset += entry.data.size();
  }
  // Must keep the table's order, since the offsets were counted that way.
  for (const auto& entry : entries_) out.WriteBytes(entry.data);
  return out.Take();
}

void AssetBundleWriter::WriteTo(const std::filesystem::path& path) const {
  // A bare file name has no parent, so there is no folder to create.
  if (path.has_parent_path()) fs::CreateDirectories(path.parent_path());
  fs::WriteAtomic(path, ToBytes());
}

}  // namespace corvane::host::assets
