/*
 * Fills text binders from string-table entries, points asset binders at pictures or sounds, and
 * reads strings directly. A full re-format goes in a fixed order: checks that may raise, base
 * table, clearing, new variables, entry, refresh. Clearing gives the old variables to the pool
 * before the new ones go in, and every variable added here passes through one helper that also
 * recycles what it displaces.
 */
#include "ui/localization/localization_util.h"

#include <algorithm>

#include "host/errors.h"
#include "host/l10n/string_database.h"
#include "ui/localization/string_reference_object_pool.h"

namespace corvane::ui::localization {

// The string is allocated once and never freed, so the reference stays valid even while static
// objects are destroyed. Assigning through it switches the table for later calls.
std::string& LocalizationUtil::BaseTable() {
  static auto& base_table = *new std::string("common_text");
  return base_table;
}

// Putting a variable back under its own name must not recycle it, since the binder still holds it.
// With one variable held as "0" and "1", replacing "0" finds it under "1" and keeps it out of the
// pool; replacing "1" afterwards releases it.
void LocalizationUtil::Add(TextBinder& text, std::string_view name, VariablePtr variable) {
  host::l10n::LocalizedString& reference = text.StringReference();
  VariablePtr replaced = reference.Add(name, variable);
  if (!replaced || replaced == variable) return;
  // Still shown under another name: not free yet.
  const auto& held = reference.Variables();
  if (std::any_of(held.begin(), held.end(), [&](const auto& v) { return v.variable == replaced; }))
    return;
  StringReferenceObjectPool::Ins().Recycle(replaced);
}

// Indexes 0 to 15 use ready names; from 16 on the name is built, so index 16 becomes "16".
void LocalizationUtil::AddIndexed(TextBinder& text, std::size_t index, VariablePtr variable) {
  if (index < kParamIndex.size())
    Add(text, kParamIndex[index], std::move(variable));
  else
    Add(text, std::to_string(index), std::move(variable));
}

// Sixteen variables pass and seventeen raise. Callers run this before touching the binder, so a
// rejected list leaves it as it was.
void LocalizationUtil::CheckList(const std::vector<VariablePtr>& variables) {
  if (variables.size() > kMaxListVariables) throw host::ArgumentException(" variables too long");
  for (const VariablePtr& v : variables)
    if (!v) throw host::ArgumentNullException("variables");
}

// Clearing cannot be undone, so whatever may reject the input has to run before this.
void LocalizationUtil::BeginReformat(TextBinder& text) {
  text.SetTable(BaseTable());
  ClearReference(text);
}

void LocalizationUtil::FormatEntry(TextBinder& text, std::string_view entry) {
  BeginReformat(text);
  text.SetEntry(entry);
  text.RefreshString();
}

void LocalizationUtil::FormatStringEntry(TextBinder& text, std::string_view entry,
                                         std::string_view v) {
  BeginReformat(text);
  AddIndexed(text, 0, VariableFormatter<std::string>::Formatter(std::string(v)));
  text.SetEntry(entry);
  text.RefreshString();
}

void LocalizationUtil::FormatEntry(TextBinder& text, std::string_view entry,
                                   const std::vector<VariablePtr>& args) {
  // FormatList checks again, but by then the old variables and entry would already be gone.
  CheckList(args);
  BeginReformat(text);
  FormatList(text, args);
  text.SetEntry(entry);
  text.RefreshString();
}

void LocalizationUtil::FormatList(TextBinder& text, const std::vector<VariablePtr>& variables) {
  CheckList(variables);
  for (std::size_t i = 0; i < variables.size(); ++i) AddIndexed(text, i, variables[i]);
}

// The variables go to the pool while the reference still lists them, so Clear has to come last.
// One held under two names is offered twice, and the pool must count it once.
void LocalizationUtil::ClearReference(TextBinder& text) {
  host::l10n::LocalizedString& reference = text.StringReference();
  reference.SetTableEntryReference("");
  for (const auto& held : reference.Variables())
    StringReferenceObjectPool::Ins().Recycle(held.variable);
  reference.Clear();
}

void LocalizationUtil::Format(host::l10n::LocalizedSpriteBinder& spriteEvent,
                              std::string_view element, std::string_view table) {
  auto* extend = spriteEvent.GetComponent<LocalizationSpriteExtend>();
  if (!extend) extend = spriteEvent.gameObject()->AddComponent<LocalizationSpriteExtend>();
  // Attached before the binder reports, also on an object not active yet.
  extend->Init();
  spriteEvent.SetAssetReference(table, element);
}

void LocalizationUtil::Format(host::l10n::LocalizedTextureBinder& spriteEvent,
                              std::string_view element, std::string_view table) {
  auto* extend = spriteEvent.GetComponent<LocalizationTextureExtend>();
  if (!extend) extend = spriteEvent.gameObject()->AddComponent<LocalizationTextureExtend>();
  // Init must precede the new reference, or a picture reported at once would find no sizing
  // listener.
  extend->Init();
  spriteEvent.SetAssetReference(table, element);
}

// The argument order turns round here: element then table on the outside, table then element for
// SetReference.
void LocalizationUtil::Format(LocalizationSpriteExtend& spriteEvent, std::string_view element,
                              std::string_view table) {
  spriteEvent.SetReference(table, element);
}

void LocalizationUtil::Format(LocalizationTextureExtend& textureExtend, std::string_view element,
                              std::string_view table) {
  textureExtend.SetReference(table, element);
}

void LocalizationUtil::Format(host::l10n::LocalizedAudioClipBinder& audioClipEvent,
                              std::string_view element, std::string_view table) {
  audioClipEvent.SetAssetReference(table, element);
}

// Argument 0 fills {0}, argument 1 fills {1}. A lookup without a result becomes an empty string,
// so callers cannot tell a missing entry from an empty one.
std::string LocalizationUtil::Read(std::string_view table, std::string_view key,
                                   std::span<const host::l10n::FormatArgument> args) {
  std::vector<host::l10n::VariableValue> values;
  values.reserve(args.size());
  for (const auto& arg : args) values.push_back(arg.View());
  return host::l10n::StringDatabase::GetLocalizedString(table, key, values).value_or(std::string());
}

std::string LocalizationUtil::GetLocalizedString(std::string_view element) {
  return Read(BaseTable(), element, {});
}

std::string LocalizationUtil::GetLocalizedStringArr(
    std::string_view stringKey, std::span<const host::l10n::FormatArgument> args) {
  return Read(BaseTable(), stringKey, args);
}

std::string LocalizationUtil::GetLocalizedStringArr(
    std::string_view table, std::string_view stringKey,
    std::span<const host::l10n::FormatArgument> args) {
  return Read(table, stringKey, args);
}

}  // namespace corvane::ui::localization
