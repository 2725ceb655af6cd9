/*
 * Loads named texts and object templates from a stream that starts with a header and an entry
 * table. Loading checks the table's bounds first and then the checksum of each entry, so a bundle
 * comes into being only when its whole content has passed. Assets are read from the stream on
 * demand and cached by name until Unload, which drops the caches and the stream. Load failures are
 * logged and come back as null. The asynchronous request runs the same load at the next frame, or
 * earlier if its result is asked for.
 */
#include "host/assets/asset_bundle.h"

#include <algorithm>
#include <array>
#include <set>

#include "host/assets/instance_template.h"
#include "host/assets/resource_location.h"
#include "host/bytes/bytes.h"
#include "host/checksum.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/tasks/task.h"

namespace corvane::host::assets {

namespace {

using bytes::ReadExactly;
using bytes::ReadLe;

constexpr std::size_t kHeaderSize = 12;
// Kind, name length, offset, length and checksum, 23 bytes in the order ReadTable reads them; the
// name's bytes follow the name length.
constexpr std::size_t kEntryFixedSize = 1 + 2 + 8 + 8 + 4;
constexpr std::size_t kReadBuffer = 64 * 1024;

bool ValidKind(std::uint8_t kind) {
  // Relies on Text and Template being the lowest and highest kinds; one added outside that range
  // would be refused here.
  return kind >= static_cast<std::uint8_t>(AssetBundleEntryKind::Text) &&
         kind <= static_cast<std::uint8_t>(AssetBundleEntryKind::Template);
}

std::vector<AssetBundle::Entry> ReadTable(Stream& stream) {
  if (!stream.CanRead() || !stream.CanSeek())
    throw NotSupportedException("An asset bundle needs a readable, seekable stream.");
  const std::int64_t signed_length = stream.Length();
  if (signed_length < static_cast<std::int64_t>(kHeaderSize))
    throw InvalidDataException("The stream is too short for an asset bundle.");
  // The length is at least 12 here, so neither this cast nor the subtraction of the header size
  // below can wrap.
  const auto length = static_cast<std::uint64_t>(signed_length);
  stream.Seek(0, SeekOrigin::Begin);
  std::array<std::uint8_t, kHeaderSize> header{};
  ReadExactly(stream, header);
  bytes::ByteReader fields(header);
  if (fields.ReadText(kAssetBundleMagic.size()) != kAssetBundleMagic)
    throw InvalidDataException("The stream is not an asset bundle.");
  const auto version = fields.ReadLe<std::uint32_t>();
  if (version != kAssetBundleVersion)
    throw InvalidDataException("Unsupported asset bundle version " + std::to_string(version) + ".");
  // With a 36-byte stream, 24 bytes follow the header and the smallest entry takes 23 + 1, so a
  // count of 1 passes and 2 is refused.
  const auto count = fields.ReadLe<std::uint32_t>();
  // Each entry takes its fixed fields and a name of at least one byte: a count the stream cannot
  // hold is refused before anything is reserved for it.
  if (count > kMaxAssetBundleEntries || count > (length - kHeaderSize) / (kEntryFixedSize + 1))
    throw InvalidDataException("The asset bundle lists too many entries.");

  std::vector<AssetBundle::Entry> entries;
  entries.reserve(count);
  std::set<std::string, std::less<>> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto kind = ReadLe<std::uint8_t>(stream);
    if (!ValidKind(kind)) throw InvalidDataException("Unknown asset bundle entry kind.");
    const auto name_length = ReadLe<std::uint16_t>(stream);
    if (name_length == 0 || name_length > kMaxAssetBundleNameBytes)
      throw InvalidDataException("Invalid asset bundle entry name length.");
    std::string name(name_length, '\0');
    ReadExactly(stream, std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
    // Braces make the three reads run from left to right, which matches the stream's offset,
    // length, checksum. Function call parentheses would not guarantee that order.
    AssetBundle::Entry entry{std::move(name), static_cast<AssetBundleEntryKind>(kind),
                             ReadLe<std::uint64_t>(stream), ReadLe<std::uint64_t>(stream),
                             ReadLe<std::uint32_t>(stream)};
    // Subtracts instead of adding, since offset + length could wrap around. In a stream of 100
    // bytes, an entry at 90 with length 20 fails because 20 > 10.
    if (entry.offset > length || entry.length > length - entry.offset)
      throw InvalidDataException("An asset bundle entry lies outside the stream. name=" +
                                 entry.name);
    if (!names.insert(entry.name).second)
      throw InvalidDataException("The asset bundle names an entry twice. name=" + entry.name);
    entries.push_back(std::move(entry));
  }
  // The end of the table is known only after its last name is read, so the overlap check needs a
  // second pass. Empty entries have no bytes to overlap and are let through.
  const auto table_end = static_cast<std::uint64_t>(stream.Position());
  for (const auto& entry : entries)
    if (entry.length > 0 && entry.offset < table_end)
      throw InvalidDataException("An asset bundle entry overlaps the entry table. name=" +
                                 entry.name);
  return entries;
}

// Reads the entry piece by piece into the memory `place(offset, size)` names, checking the CRC of
// each piece while it is still in cache.
template <typename Place>
void StreamEntry(Stream& stream, const AssetBundle::Entry& entry, Place&& place) {
  // Each piece's checksum continues from the last, so the result covers the whole entry. An entry
  // of 150,000 bytes is read as 65,536, 65,536 and 18,928. The span from `place` must not be
  // empty, because its size is what moves the loop forward.
  stream.Seek(static_cast<std::int64_t>(entry.offset), SeekOrigin::Begin);
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < entry.length;) {
    const std::span<std::uint8_t> piece =
        place(static_cast<std::size_t>(done),
              static_cast<std::size_t>(std::min<std::uint64_t>(entry.length - done, kReadBuffer)));
    ReadExactly(stream, piece);
    crc = Crc32(piece, crc);
    done += piece.size();
  }
  // An empty entry never enters the loop, so its stored checksum has to be 0.
  if (crc != entry.crc)
    throw InvalidDataException("An asset bundle entry fails its checksum. name=" + entry.name);
}

// Checks the entry through one bounded buffer.
void CheckEntry(Stream& stream, const AssetBundle::Entry& entry) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.length, kReadBuffer)));
  // Ignores the offset and overwrites the front of the same buffer, so memory stays at 64 KiB or
  // less however long the entry is.
  StreamEntry(stream, entry,
              [&](std::size_t, std::size_t size) { return std::span(buffer).first(size); });
}

void WarnUnreadable(std::string_view what, const std::exception_ptr& error) {
  log::Warning(std::string("[Assets] ") + std::string(what) + ErrorText(error));
}

}  // namespace

// --- AssetBundle ---

AssetBundle::AssetBundle(std::shared_ptr<Stream> stream, std::vector<Entry> entries)
    : stream_(std::move(stream)), entries_(std::move(entries)) {
  // The index holds positions, so entries_ must keep its order for as long as lookups are made.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
}

AssetBundle::~AssetBundle() = default;

std::shared_ptr<AssetBundle> AssetBundle::LoadFromStream(std::shared_ptr<Stream> stream) {
  if (!stream) return nullptr;
  try {
    std::vector<Entry> entries = ReadTable(*stream);
    std::vector<const Entry*> by_offset;
    by_offset.reserve(entries.size());
    for (const auto& entry : entries) by_offset.push_back(&entry);
    // Sorting by offset lets the check move forward through the stream. The pointers refer into
    // `entries`, which therefore must not change or be moved until the checks are done.
    std::sort(by_offset.begin(), by_offset.end(),
              [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
    for (const Entry* entry : by_offset) CheckEntry(*stream, *entry);
    return std::shared_ptr<AssetBundle>(new AssetBundle(std::move(stream), std::move(entries)));
  } catch (...) {
    WarnUnreadable("Unable to load an asset bundle from the stream: ", std::current_exception());
    return nullptr;
  }
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromStreamAsync(
    std::shared_ptr<Stream> stream) {
  auto request = std::make_shared<AssetBundleCreateRequest>(std::move(stream));
  // The request is a parameter, not a capture: the coroutine keeps its own copy across the wait,
  // while the lambda object is gone once this function returns.
  auto finish = [](std::shared_ptr<AssetBundleCreateRequest> r) -> tasks::Task<void> {
    co_await tasks::NextFrame();
    r->Finish();
  };
  finish(request).Forget();
  return request;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::vector<std::string> names;
  if (!loaded_) return names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry.name);
  return names;
}

bool AssetBundle::Contains(std::string_view name) const { return FindEntry(name) != nullptr; }

const AssetBundle::Entry* AssetBundle::FindEntry(std::string_view name) const {
  // After Unload no name is found, which also makes the loaders below return before they touch the
  // released stream.
  if (!loaded_) return nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::vector<std::uint8_t> AssetBundle::ReadEntry(const Entry& entry) {
  // Read in place: the table check bounded the length by the stream's.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.length));
  // Each piece is read straight into its final place, and the checksum is checked again on every
  // read, not only when the bundle is loaded.
  StreamEntry(*stream_, entry, [&](std::size_t offset, std::size_t size) {
    return std::span(bytes).subspan(offset, size);
  });
  return bytes;
}

std::shared_ptr<TextAsset> AssetBundle::LoadTextAsset(std::string_view name) {
  const Entry* entry = FindEntry(name);
  if (!entry || entry->kind == AssetBundleEntryKind::Template) return nullptr;
  // Repeated loads share one asset. A failed read is not cached, so the next call tries the stream
  // again.
  if (auto it = texts_.find(name); it != texts_.end()) return it->second;
  try {
    auto asset = std::make_shared<TextAsset>(entry->name, ReadEntry(*entry));
    texts_.emplace(entry->name, asset);
    return asset;
  } catch (...) {
    WarnUnreadable("Unable to read an asset bundle entry: ", std::current_exception());
    return nullptr;
  }
}

engine::Ref<engine::GameObject> AssetBundle::LoadTemplate(std::string_view name) {
  const Entry* entry = FindEntry(name);
  if (!entry || entry->kind != AssetBundleEntryKind::Template) return nullptr;
  // The object may have been destroyed since it was cached; it is then built anew from the entry.
  if (auto it = templates_.find(name); it != templates_.end() && it->second.IsAlive())
    return it->second;
  try {
    const std::vector<std::uint8_t> bytes = ReadEntry(*entry);
    engine::Ref<engine::GameObject> made = BuildTemplate(
        ParseTemplate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    // Assigns instead of emplacing, because a dead object may still sit under this name and has to
    // be replaced.
    templates_[entry->name] = made;
    return made;
  } catch (...) {
    WarnUnreadable("Unable to build an asset bundle template: ", std::current_exception());
    return nullptr;
  }
}

std::any AssetBundle::LoadAsset(std::string_view name, std::string_view type) {
  const Entry* entry = FindEntry(name);
  if (!entry) return {};
  // An empty type or the Object type accepts both kinds; otherwise the type must fit the entry, so
  // a template asked for as a TextAsset gives an empty result.
  const bool any_type = type.empty() || type == asset_types::Object;
  if (entry->kind == AssetBundleEntryKind::Template) {
    if (!any_type && type != asset_types::GameObject) return {};
    auto made = LoadTemplate(name);
    // A failed load gives an empty any, not one holding a dead reference, so callers can test
    // has_value().
    return made.IsAlive() ? std::any(made) : std::any();
  }
  if (!any_type && type != asset_types::TextAsset) return {};
  auto text = LoadTextAsset(name);
  return text ? std::any(text) : std::any();
}

void AssetBundle::Unload(bool unload_all_loaded_objects) {
  if (!loaded_) return;
  // Cleared before any object is destroyed, so a call back into the bundle during destruction
  // finds nothing and a nested Unload returns at once.
  loaded_ = false;
  if (unload_all_loaded_objects)
    for (auto& [name, made] : templates_) engine::Object::DestroyImmediate(made.get());
  // When the objects are not destroyed above, they live on and the bundle merely forgets them.
  // Texts already handed out are kept by their holders' shared pointers.
  templates_.clear();
  texts_.clear();
  index_.clear();
  entries_.clear();
  stream_.reset();
}

// --- AssetBundleCreateRequest ---

std::shared_ptr<AssetBundle> AssetBundleCreateRequest::assetBundle() {
  // Asking early loads the bundle on the spot; the finish scheduled for the next frame then
  // returns at once.
  Finish();
  return bundle_;
}

void AssetBundleCreateRequest::Completed(std::function<void(AssetBundleCreateRequest&)> callback) {
  if (!callback) return;
  if (finished_) {
    // Runs inside this call, so an exception from the callback reaches the caller here, whereas
    // Finish logs it.
    callback(*this);
    return;
  }
  completed_.push_back(std::move(callback));
}

void AssetBundleCreateRequest::Finish() {
  if (finished_) return;
  // Set before the load, because the stream is moved away below and a nested call must not try to
  // load a second time.
  finished_ = true;
  bundle_ = AssetBundle::LoadFromStream(std::move(stream_));
  Complete();
  // The list is taken out before the loop. A callback registered from within a callback runs
  // immediately, since finished_ is already set.
  auto callbacks = std::exchange(completed_, {});
  for (auto& callback : callbacks) {
    try {
      callback(*this);
    } catch (...) {
      // Logged and passed over, so one failing callback does not keep the others from running.
      log::Exception(std::current_exception());
    }
  }
}

}  // namespace corvane::host::assets
