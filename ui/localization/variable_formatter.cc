/*
 * Builds the error for a variable that is not of the kind an updater needs, naming both kinds in
 * full.
 */
#include "ui/localization/variable_formatter.h"

#include <array>
#include <utility>

namespace corvane::ui::localization::detail {

namespace {

using namespace host::l10n;

// Searches the table for the exact type and falls back to the demangled name, so a kind missing
// from the table still gets a readable message.
std::string KindName(std::type_index kind) {
  static const std::array<std::pair<std::type_index, const char*>, 14> kNames{{
      {typeid(IntVariable), "corvane::host::l10n::IntVariable"},
      {typeid(FloatVariable), "corvane::host::l10n::FloatVariable"},
      {typeid(DoubleVariable), "corvane::host::l10n::DoubleVariable"},
      {typeid(LongVariable), "corvane::host::l10n::LongVariable"},
      {typeid(ULongVariable), "corvane::host::l10n::ULongVariable"},
      {typeid(ShortVariable), "corvane::host::l10n::ShortVariable"},
      {typeid(UShortVariable), "corvane::host::l10n::UShortVariable"},
      {typeid(BoolVariable), "corvane::host::l10n::BoolVariable"},
      {typeid(ByteVariable), "corvane::host::l10n::ByteVariable"},
      {typeid(SByteVariable), "corvane::host::l10n::SByteVariable"},
      {typeid(UIntVariable), "corvane::host::l10n::UIntVariable"},
      {typeid(StringVariable), "corvane::host::l10n::StringVariable"},
      {typeid(LocalizedString), "corvane::host::l10n::LocalizedString"},
      {typeid(LocalizedListVariable), "corvane::ui::localization::LocalizedListVariable"},
  }};
  for (const auto& [type, name] : kNames)
    if (type == kind) return name;
  return host::code::Demangle(kind.name());
}

}  // namespace

// typeid on the reference gives the object's run-time type, not IVariable. Updating a LongVariable
// with a std::int32_t thus reports 'corvane::host::l10n::LongVariable' as the source and
// 'corvane::host::l10n::IntVariable' as the target.
void ThrowCast(const IVariable& variable, std::type_index target) {
  throw host::InvalidCastException(fmt::format("Unable to cast object of type '{}' to type '{}'.",
                                               KindName(typeid(variable)), KindName(target)));
}

}  // namespace corvane::ui::localization::detail
