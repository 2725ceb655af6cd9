/*
 * Checks the asset lookup with its locale fallback, and the moments at which a binder reports an
 * asset. The database and the settings are process-wide, so the fixture resets both around each
 * test. Lookup is tested directly on the database; binder tests collect what the asset event
 * delivers and compare the whole sequence, so an extra report fails as well.
 */
#include "host/l10n/localized_asset_binder.h"

#include <gtest/gtest.h>

#include "host/engine/component_registry.h"
#include "host/l10n/localization_settings.h"
#include "testing/engine_test.h"

namespace corvane::host::l10n {
namespace {

using engine::GameObject;

class LocalizedAssetBinderTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    LocalizedAssetDatabase::ResetForTest();
    LocalizationSettings::ResetForTest();
  }
  void TearDown() override {
    LocalizedAssetDatabase::ResetForTest();
    LocalizationSettings::ResetForTest();
    EngineTest::TearDown();
  }
};

TEST_F(LocalizedAssetBinderTest, AssetsComeFromTheLocaleElseTheProjectLocale) {
  auto en = std::make_shared<const ui::Sprite>("flag_en", 10, 5);
  auto fr = std::make_shared<const ui::Sprite>("flag_fr", 12, 6);
  LocalizedAssetDatabase::SetEntry<ui::Sprite>("en", "flags", "flag", en);
  LocalizedAssetDatabase::SetEntry<ui::Sprite>("fr", "flags", "flag", fr);
  LocalizedAssetDatabase::SetEntry<ui::Sprite>("en", "flags", "only_en", en);
  using DB = LocalizedAssetDatabase;
  EXPECT_EQ(DB::GetLocalizedAsset<ui::Sprite>("flags", "flag"), en);
  LocalizationSettings::SetSelectedLocale("fr");
  EXPECT_EQ(DB::GetLocalizedAsset<ui::Sprite>("flags", "flag"), fr);
  EXPECT_EQ(DB::GetLocalizedAsset<ui::Sprite>("flags", "only_en"), en);
  // The empty locale means the selected one, "fr", which lacks this entry; without fallback the
  // "en" sprite must not appear.
  EXPECT_EQ(
      DB::GetLocalizedAsset<ui::Sprite>("flags", "only_en", {}, FallbackBehavior::DontUseFallback),
      nullptr);
  EXPECT_EQ(DB::GetLocalizedAsset<ui::Texture>("flags", "flag"), nullptr) << "kinds apart";
}

TEST_F(LocalizedAssetBinderTest, ReportsTheAssetWhenPointedAtAnEntryOrEnabled) {
  auto clip = std::make_shared<const AudioClip>("hello_en", 1.5f);
  LocalizedAssetDatabase::SetEntry<AudioClip>("en", "voice", "hello", clip);
  GameObject* go = GameObject::Create("speaker");
  auto* binder = go->AddComponent<LocalizedAudioClipBinder>();
  std::vector<std::shared_ptr<const AudioClip>> reported;
  binder->OnUpdateAsset().Attach([&](const auto& asset) { reported.push_back(asset); });

  binder->SetAssetReference("voice", "hello");
  binder->SetAssetReference("voice", "missing");
  // Each call reports at once, and a missing entry is reported as null rather than skipped, so
  // listeners can drop the previous asset.
  EXPECT_EQ(reported, (std::vector<std::shared_ptr<const AudioClip>>{clip, nullptr}));
  EXPECT_EQ(binder->AssetReference().TableReference(), "voice");
  EXPECT_EQ(binder->AssetReference().TableEntryReference(), "missing");

  reported.clear();
  go->SetActive(false);
  binder->SetAssetReference("voice", "hello");
  EXPECT_TRUE(reported.empty()) << "an inactive binder loads nothing";
  // The reference set while inactive was kept; activation runs OnEnable, which loads it and
  // reports exactly once.
  go->SetActive(true);
  EXPECT_EQ(reported, (std::vector<std::shared_ptr<const AudioClip>>{clip}));

  auto* copy = GameObject::Instantiate(binder);
  EXPECT_EQ(copy->AssetReference().TableEntryReference(), "hello");
  EXPECT_EQ(copy->OnUpdateAsset().Count(), 0u) << "listeners stay with the original";
  // Nothing in the test registers these names; they come from the static initializers of the
  // binder's source file.
  for (const char* name :
       {"LocalizedSpriteBinder", "LocalizedTextureBinder", "LocalizedAudioClipBinder"})
    EXPECT_TRUE(engine::ComponentRegistry::Contains(name)) << name;
}

}  // namespace
}  // namespace corvane::host::l10n
