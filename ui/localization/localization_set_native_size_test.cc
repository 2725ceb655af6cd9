/*
 * Exercises the components that size a graphic to its localized picture: when they attach to the
 * binder, how many listeners result, and what happens once the graphic or the binder is gone. The
 * fixture stores two sprites in one table, and its helper wires the image to the binder before a
 * test adds the sizing component. Listener order decides the outcome, so tests that wire the
 * graphic afterwards see the right size one report late.
 */
#include "ui/localization/localization_set_native_size.h"

#include <gtest/gtest.h>

#include "host/engine/component_registry.h"
#include "host/l10n/localization_settings.h"
#include "testing/engine_test.h"

namespace corvane::ui::localization {
namespace {

using host::engine::GameObject;
using host::engine::Object;
using host::engine::Vector2;
using host::l10n::LocalizedAssetDatabase;
using host::l10n::LocalizedSpriteBinder;
using host::l10n::LocalizedTextureBinder;
using host::ui::Image;
using host::ui::RawImage;
using host::ui::Sprite;
using host::ui::Texture;

class LocalizationSetNativeSizeTest : public corvane::testing::EngineTest {
 protected:
  // The asset database and the locale settings are static, so entries or a locale from an earlier
  // test would otherwise carry over into this one.
  void SetUp() override {
    EngineTest::SetUp();
    LocalizedAssetDatabase::ResetForTest();
    host::l10n::LocalizationSettings::ResetForTest();
    // The two sprites differ in both dimensions, so a size left over from the previous arrival
    // cannot pass for the new one.
    LocalizedAssetDatabase::SetEntry<Sprite>("en", "flags", "small",
                                             std::make_shared<Sprite>("small", 20, 10));
    LocalizedAssetDatabase::SetEntry<Sprite>("en", "flags", "large",
                                             std::make_shared<Sprite>("large", 200, 100));
  }
  void TearDown() override {
    LocalizedAssetDatabase::ResetForTest();
    EngineTest::TearDown();
  }

  // An object whose binder puts each arrived sprite into its image, as a built screen does.
  struct Flag {
    GameObject* go;
    LocalizedSpriteBinder* binder;
    Image* image;
  };
  // The image's listener is attached here, ahead of any sizing component added later, so the image
  // already holds the new sprite when the size is taken.
  static Flag MakeFlag(bool active = true) {
    GameObject* go = GameObject::CreateUI("flag");
    go->SetActive(active);
    auto* image = go->AddComponent<Image>();
    auto* binder = go->AddComponent<LocalizedSpriteBinder>();
    binder->OnUpdateAsset().Attach([image](const auto& sprite) { image->SetSprite(sprite); });
    return {go, binder, image};
  }
  static Vector2 Size(const Flag& flag) { return flag.go->rectTransform()->sizeDelta; }
};

// The count of 2 is the image's listener plus the component's own. Each SetReference calls Init
// again, and its flag keeps that from attaching a third.
TEST_F(LocalizationSetNativeSizeTest, EachArrivalSizesTheImageOnceThroughOneListener) {
  Flag flag = MakeFlag();
  auto* extend = flag.go->AddComponent<LocalizationSpriteExtend>();
  EXPECT_EQ(extend->localizeEvent, flag.binder);
  EXPECT_EQ(flag.binder->OnUpdateAsset().Count(), 2u) << "attached on creation";

  extend->SetReference("flags", "small");
  EXPECT_EQ(Size(flag), (Vector2{20, 10}));
  extend->SetReference("flags", "large");
  EXPECT_EQ(Size(flag), (Vector2{200, 100}));
  EXPECT_EQ(flag.binder->OnUpdateAsset().Count(), 2u) << "one listener only";
  EXPECT_EQ(flag.binder->AssetReference().TableEntryReference(), "large");

  Object::DestroyImmediate(extend);
  EXPECT_EQ(flag.binder->OnUpdateAsset().Count(), 1u) << "detached when destroyed";
}

// While the object is inactive no Awake has run, so SetReference does the attaching through Init.
// Activation then runs Awake, whose Init returns at once and leaves the count at 2.
TEST_F(LocalizationSetNativeSizeTest, AComponentOnAnInactiveObjectInitialisesOnSetReference) {
  Flag flag = MakeFlag(/*active=*/false);
  auto* extend = flag.go->AddComponent<LocalizationSpriteExtend>();
  EXPECT_EQ(flag.binder->OnUpdateAsset().Count(), 1u) << "not created yet";
  extend->SetReference("flags", "small");
  EXPECT_EQ(flag.binder->OnUpdateAsset().Count(), 2u);
  flag.go->SetActive(true);  // the binder loads on enable
  EXPECT_EQ(Size(flag), (Vector2{20, 10}));
  EXPECT_EQ(flag.binder->OnUpdateAsset().Count(), 2u) << "creation initialises nothing more";
}

// Covers both orders of loss: the graphic gone before a picture arrives, and the binder gone
// before the component that must detach from it.
TEST_F(LocalizationSetNativeSizeTest, DestroyedPartsAreSkipped) {
  Flag flag = MakeFlag();
  auto* extend = flag.go->AddComponent<LocalizationSpriteExtend>();
  // A size that neither sprite has, so any sizing that still took place would show.
  flag.go->rectTransform()->sizeDelta = {1, 1};
  Object::DestroyImmediate(flag.image);
  extend->SetReference("flags", "small");  // no graphic to size
  EXPECT_EQ(Size(flag), (Vector2{1, 1}));

  Flag other = MakeFlag();
  auto* other_extend = other.go->AddComponent<LocalizationSpriteExtend>();
  Object::DestroyImmediate(other.binder);
  Object::DestroyImmediate(other_extend);  // its binder is gone: nothing to detach from
  EXPECT_FALSE(other_extend->IsAlive());
}

// With no graphic on the object, Init adds one; the binder already there is reused.
TEST_F(LocalizationSetNativeSizeTest, AddingAClosedFormAddsWhatItNeeds) {
  GameObject* go = GameObject::CreateUI("banner");
  auto* binder = go->AddComponent<LocalizedTextureBinder>();
  go->AddComponent<LocalizationTextureExtend>();
  auto* raw = go->GetComponent<RawImage>();
  ASSERT_NE(raw, nullptr) << "a raw image was added";
  binder->OnUpdateAsset().Attach([raw](const auto& texture) { raw->SetTexture(texture); });
  // The extend listens first here, so it sizes to the texture shown before the new one.
  LocalizedAssetDatabase::SetEntry<Texture>("en", "banners", "b",
                                            std::make_shared<Texture>("b", 64, 32));
  // The first report sizes a raw image that has no texture yet. The second finds "b" already shown
  // and yields 64 by 32.
  binder->SetAssetReference("banners", "b");
  binder->SetAssetReference("banners", "b");
  EXPECT_EQ(go->rectTransform()->sizeDelta, (Vector2{64, 32}));

  GameObject* bare = GameObject::CreateUI("bare");
  // Here both the image and the binder are missing, and each is added once.
  bare->AddComponent<LocalizationSpriteExtend>();
  EXPECT_NE(bare->GetComponent<Image>(), nullptr);
  EXPECT_NE(bare->GetComponent<LocalizedSpriteBinder>(), nullptr);
  EXPECT_EQ(bare->GetComponents<Image>().size(), 1u);
  for (const char* name : {"LocalizationSpriteExtend", "LocalizationTextureExtend"})
    EXPECT_TRUE(host::engine::ComponentRegistry::Contains(name)) << name;
}

// The copy constructor leaves the init flag and the token at their defaults, so the copy runs its
// own Init and attaches to the binder on its own object.
TEST_F(LocalizationSetNativeSizeTest, ACopyAttachesToTheCopiedBinder) {
  Flag flag = MakeFlag();
  flag.go->AddComponent<LocalizationSpriteExtend>();
  GameObject* copy = Object::Instantiate(flag.go);
  auto* copied_binder = copy->GetComponent<LocalizedSpriteBinder>();
  auto* copied_image = copy->GetComponent<Image>();
  copied_binder->OnUpdateAsset().Attach(
      [copied_image](const auto& s) { copied_image->SetSprite(s); });
  auto* copied_extend = copy->GetComponent<LocalizationSpriteExtend>();
  EXPECT_EQ(copied_extend->localizeEvent, copied_binder);
  copied_extend->SetReference("flags", "large");
  EXPECT_EQ(copy->rectTransform()->sizeDelta, (Vector2{100, 100}))
      << "its listener was attached on creation, before the image's";
  // The same reference again: the sprite is in the image since the first report, so this time the
  // size becomes 200 by 100.
  copied_extend->SetReference("flags", "large");
  EXPECT_EQ(copy->rectTransform()->sizeDelta, (Vector2{200, 100}));
}

}  // namespace
}  // namespace corvane::ui::localization
