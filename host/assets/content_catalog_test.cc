/*
 * Builds small catalogs in memory and checks what comes out of them: the JSON they write and read
 * back, the errors for values and dependency graphs they refuse, and the locators made from them.
 * Entries go in through AddBundle and AddBundledAsset or by direct edits of Locations, then pass
 * through Parse or straight to CreateLocator, whose results carry the resolved ids, types and
 * dependencies. Most errors are compared as text made of type name, colon and message, so a
 * changed wording breaks these tests as surely as a changed type.
 */
#include "host/assets/content_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/assets/asset_bundle_provider.h"
#include "host/assets/bundled_asset_provider.h"
#include "host/assets/test_support.h"
#include "host/code/registration.h"

namespace corvane::host::assets {
namespace {

using test::ErrorOf;

// Empty because only its registered name matters. It must stay unregistered until the locator test
// has seen the catalog without it.
struct LaterSkin {};

class ContentCatalogTest : public test::AssetsTest {
 protected:
  // A catalog with one bundle and two assets in it, one of a type of loaded code.
  static ContentCatalogData Sample() {
    ContentCatalogData catalog = ContentCatalogData::CreateDefault("Main");
    catalog.AddBundle("ui", "{RuntimePath}/bundles/version/ui.bundle", {"ui", "abc", 7, 30, 1234});
    // The order of these three calls matters: other tests edit Locations[0] as the bundle and
    // Locations[1] as this asset, and the locator's keys are expected in the same order.
    catalog.AddBundledAsset("UI/Main", "UI/Main", "GameObject", {"ui"});
    catalog.AddBundledAsset("Skin", "Skin", "CatalogTest.LaterSkin", {"ui"});
    return catalog;
  }
};

TEST_F(ContentCatalogTest, WritesAndReadsBackTheSameCatalog) {
  const ContentCatalogData catalog = Sample();
  const auto path = temp_.path() / "c" / "catalog.json";
  catalog.WriteTo(path);
  EXPECT_EQ(ContentCatalogData::Parse(temp_.Read("c/catalog.json")), catalog);
  // Two bundled assets were added but their provider is listed once, and the order of the ids is
  // part of the check.
  EXPECT_EQ(catalog.ProviderIds,
            (std::vector<std::string>{code::TypeName<AssetBundleProvider>(),
                                      code::TypeName<BundledAssetProvider>()}));
  EXPECT_EQ(ErrorOf([] { ContentCatalogData::Parse("[1, 2]"); }),
            "InvalidDataException: A content catalog must be a JSON object.");
  // Calling rfind with position 0 can only match at the start, so this is a prefix test: the
  // result is 0 on a match and npos otherwise. The rest of the message is left open.
  EXPECT_EQ(ErrorOf([] {
              ContentCatalogData::Parse("{\"locations\": 3}");
            }).rfind("InvalidDataException: The content catalog is not valid: ", 0),
            0u);
}

// Covers numbers that are too large, negative or fractional for their field, values of the wrong
// kind, and nesting that is too deep. A refused value names its field, so the error leads to the
// member at fault.
TEST_F(ContentCatalogTest, RefusesValuesItsFieldsCannotHold) {
  auto parse_error = [](const std::string& text) {
    return ErrorOf([&] { ContentCatalogData::Parse(text); });
  };
  const std::string p = "InvalidDataException: The content catalog is not valid: ";
  auto data = [](std::string_view fields) {
    return R"({"locations":[{"keys":["a"],"data":{)" + std::string(fields) + "}}]}";
  };
  // In the first case the text before the brackets is 24 bytes long, so byte 88 is the 64th
  // bracket; with the outer object that makes 65 open levels. Among the numbers,
  // 41846744073055161096 is beyond even an unsigned 64-bit integer, 4294967297 is 2^32 + 1 and
  // would become 1 if cut to 32 bits, and 3000000000 is above the signed 32-bit maximum of
  // 2147483647.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"resourceProviderData":)" + std::string(10000, '[') + std::string(10000, ']') + "}",
       p + "JSON parse error at byte 88."},
      {data(R"("bundleSize":41846744073055161096)"), p + "Invalid JSON value for 'bundleSize'."},
      {data(R"("bundleSize":-1)"), p + "Invalid JSON value for 'bundleSize'."},
      {data(R"("crc":1e20)"), p + "Invalid JSON value for 'crc'."},
      {data(R"("crc":4294967297)"), p + "Invalid JSON value for 'crc'."},
      {data(R"("crc":-1)"), p + "Invalid JSON value for 'crc'."},
      {data(R"("timeout":3000000000)"), p + "Invalid JSON value for 'timeout'."},
      {data(R"("timeout":1.5)"), p + "Invalid JSON value for 'timeout'."},
      {data(R"("bundleName":7)"), p + "Invalid JSON value for 'bundleName'."},
      {R"({"locations":[{"keys":"a"}]})", p + "Invalid JSON value for 'keys'."},
      {R"({"locations":[7]})", p + "Invalid JSON value for 'locations'."},
  };
  for (const auto& c : cases) {
    // The text is cut to 60 characters because the nesting case alone is over 20000 long.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(parse_error(c.text), c.error);
  }
  // The largest values each field holds are read as they are; text is decoded as the platform
  // does.
  const ContentCatalogData read = ContentCatalogData::Parse(
      "{\"locatorId\":\"L\xff\",\"locations\":[{\"keys\":[\"a\"],\"data\":{\"crc\":4294967295,"
      "\"timeout\":-2147483648,\"bundleSize\":9223372036854775807,\"hash\":null}}]}");
  // The byte FF cannot occur in UTF-8, so it is read as the replacement character instead of
  // failing the parse.
  EXPECT_EQ(read.LocatorId, "L\uFFFD");
  ASSERT_EQ(read.Locations.size(), 1u);
  // Data is optional, so it is asserted before the checks below dereference it. The null hash in
  // the text did not make the parse fail.
  ASSERT_TRUE(read.Locations[0].Data);
  EXPECT_EQ(read.Locations[0].Data->Crc, 4294967295u);
  // A negative timeout is accepted down to the type's minimum, while a negative crc or bundleSize
  // is refused above.
  EXPECT_EQ(read.Locations[0].Data->Timeout, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(read.Locations[0].Data->BundleSize, std::numeric_limits<std::int64_t>::max());
}

TEST_F(ContentCatalogTest, DependenciesMultipliedPastTheBoundAreRefused) {
  // 1025 locations under one key, and 1024 locations that each depend on it: a text of some
  // 100 kB whose lists would hold over a million entries.
  ContentCatalogData catalog = ContentCatalogData::CreateDefault("Wide");
  // 1024 assets times 1025 bundles gives 1049600 dependencies, just over the limit of 1048576.
  // With 1024 bundles the product would equal the limit exactly.
  for (int i = 0; i < 1025; ++i) catalog.AddBundle("shared", "b" + std::to_string(i));
  for (int i = 0; i < 1024; ++i)
    catalog.AddBundledAsset("a" + std::to_string(i), "a", "", {"shared"});
  // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the exception
  // and checks its type. what() holds the message alone, without the type name that ErrorOf puts
  // in front.
  EXPECT_THROW(
      {
        try {
          catalog.CreateLocator();
        } catch (const InvalidDataException& e) {
          EXPECT_STREQ(e.what(), "The catalog's dependencies are too many. limit=1048576");
          throw;
        }
      },
      InvalidDataException);
}

TEST_F(ContentCatalogTest, DependenciesOnManyKeysResolveOnce) {
  // 300 keys: distinct bundles, and one bundle listing one key 300 times, each with an asset
  // that depends on all of them.
  ContentCatalogData catalog = ContentCatalogData::CreateDefault("Many");
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    keys.push_back("k" + std::to_string(i));
    catalog.AddBundle(keys.back(), "b" + std::to_string(i));
  }
  catalog.AddBundledAsset("All", "All", std::string(asset_types::GameObject), keys);
  catalog.AddBundle("same", "same");
  // Replaces the single key of the bundle just added, so it must directly follow that AddBundle
  // call. One location is now listed 300 times under one key.
  catalog.Locations.back().Keys.assign(300, "same");
  catalog.AddBundledAsset("AllSame", "AllSame", std::string(asset_types::GameObject),
                          std::vector<std::string>(300, "same"));
  // Goes through JSON first, so the repeated keys and dependencies must survive writing and
  // parsing as well.
  const auto locator = ContentCatalogData::Parse(catalog.ToJson()).CreateLocator();

  std::vector<LocationPtr> found;
  ASSERT_TRUE(locator->Locate("All", asset_types::GameObject, found));
  ASSERT_EQ(found.size(), 1u);
  const auto& all = found[0]->Dependencies();
  ASSERT_EQ(all.size(), 300u);
  // Dependencies come in the order the asset lists its keys, so entry i is the bundle added under
  // key i.
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i]->InternalId(), "b" + std::to_string(i));

  // Emptied so that the size check below counts only what this call finds.
  found.clear();
  ASSERT_TRUE(locator->Locate("AllSame", asset_types::GameObject, found));
  ASSERT_EQ(found.size(), 1u);
  // Every listed key of every dependency stands for its location, as the locator finds it.
  const auto& same = found[0]->Dependencies();
  // Each of the 300 listed dependencies finds the 300 entries under "same", which gives 90000
  // pointers, still below the limit of 1048576.
  ASSERT_EQ(same.size(), 300u * 300u);
  // Compares pointers, not contents: the repeats must share one location object instead of holding
  // equal copies.
  EXPECT_TRUE(std::all_of(same.begin(), same.end(),
                          [&](const LocationPtr& l) { return l == same.front(); }));
  EXPECT_EQ(same.front()->InternalId(), "same");
}

TEST_F(ContentCatalogTest, BuildsALocatorWithDependenciesAndResolvedTypes) {
  auto locator = Sample().CreateLocator();
  EXPECT_EQ(locator->LocatorId(), "Main");
  EXPECT_THAT(locator->Keys(), ::testing::ElementsAre("ui", "UI/Main", "Skin"));

  std::vector<LocationPtr> found;
  ASSERT_TRUE(locator->Locate("UI/Main", asset_types::GameObject, found));
  ASSERT_EQ(found.size(), 1u);
  const ResourceLocation& view = *found[0];
  EXPECT_EQ(view.PrimaryKey(), "UI/Main");
  EXPECT_EQ(view.ProviderId(), code::TypeName<BundledAssetProvider>());
  ASSERT_EQ(view.Dependencies().size(), 1u);
  const ResourceLocation& bundle = *view.Dependencies()[0];
  // The {RuntimePath} placeholder of the catalog entry has been replaced by the time the location
  // exists.
  EXPECT_EQ(bundle.InternalId(), RuntimePath() + "/bundles/version/ui.bundle");
  EXPECT_EQ(bundle.Data()->Timeout, 30);
  EXPECT_EQ(bundle.Data()->BundleSize, 1234);
  // The key exists, but a type that does not fit its location makes Locate answer false, just as
  // an unknown key does.
  EXPECT_FALSE(locator->Locate("UI/Main", asset_types::TextAsset, found));
  EXPECT_FALSE(locator->Locate("nothing", {}, found));

  // A type of code not loaded yet stands as the root type until the code is there.
  std::vector<LocationPtr> skin;
  // An empty type asks for the key alone, which lets the test look at whatever type the location
  // was given.
  ASSERT_TRUE(locator->Locate("Skin", {}, skin));
  EXPECT_EQ(skin[0]->ResourceType(), asset_types::Object);
  // Has to come after the check above, which relies on the name being unknown.
  code::RegisterTypes("CatalogTest", [](code::AssemblyBuilder& assembly) {
    assembly.Type<LaterSkin>("CatalogTest.LaterSkin");
  });
  skin.clear();
  // Types are looked up again for a new locator, so the test makes one instead of asking the first
  // locator a second time.
  ASSERT_TRUE(Sample().CreateLocator()->Locate("Skin", {}, skin));
  EXPECT_EQ(skin[0]->ResourceType(), "CatalogTest.LaterSkin");

  // The suffix is appended to the provider ids of the locations, so this locator's entries ask for
  // differently named providers than those of the plain one.
  auto suffixed = Sample().CreateLocator("#2");
  found.clear();
  ASSERT_TRUE(suffixed->Locate("ui", {}, found));
  EXPECT_EQ(found[0]->ProviderId(), code::TypeName<AssetBundleProvider>() + "#2");
}

TEST_F(ContentCatalogTest, RefusesUnknownAndCyclicDependencies) {
  ContentCatalogData unknown = Sample();
  unknown.Locations[1].Dependencies = {"gone"};
  EXPECT_EQ(ErrorOf([&] { unknown.CreateLocator(); }),
            "InvalidDataException: The catalog names an unknown dependency. key=gone");

  ContentCatalogData cyclic = Sample();
  // The bundle now depends on UI/Main, which already depends on the bundle: a cycle of two.
  cyclic.Locations[0].Dependencies = {"UI/Main"};
  EXPECT_EQ(ErrorOf([&] {
              cyclic.CreateLocator();
            }).rfind("InvalidDataException: The catalog's dependencies form a cycle.", 0),
            0u);

  // Chains are bounded, so loads and releases never recurse deeply; a long one is refused
  // without recursing over it.
  auto chain_of = [](int length) {
    // Location 0 depends on nothing and location i on key i - 1, so a chain of n locations has n -
    // 1 links.
    ContentCatalogData chain;
    for (int i = 0; i < length; ++i)
      chain.Locations.push_back(
          {{"k" + std::to_string(i)},
           "id",
           "p",
           "TextAsset",
           i ? std::vector<std::string>{"k" + std::to_string(i - 1)} : std::vector<std::string>{},
           std::nullopt});
    return chain;
  };
  // kMaxDependencyDepth + 1 locations have exactly kMaxDependencyDepth links, the longest chain
  // that is accepted.
  EXPECT_EQ(chain_of(kMaxDependencyDepth + 1).CreateLocator()->Keys().size(),
            std::size_t{kMaxDependencyDepth + 1});
  EXPECT_EQ(ErrorOf([&] { chain_of(20000).CreateLocator(); }),
            "InvalidDataException: The catalog's dependencies chain too deep. limit=16");
}

TEST_F(ContentCatalogTest, CreatesProvidersByTypeName) {
  // The fields are the id, the type name to create and a data string, here left empty.
  const ObjectInitializationData entry{"bundles", code::TypeName<AssetBundleProvider>(), ""};
  auto provider = entry.CreateInstance<IResourceProvider>();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->ProviderId(), "bundles");
  EXPECT_NE(dynamic_cast<AssetBundleProvider*>(provider.get()), nullptr);
  // An id given to CreateInstance takes precedence over the entry's own id.
  EXPECT_EQ(entry.CreateInstance<IResourceProvider>("other")->ProviderId(), "other");
  // An unknown type name gives null instead of an exception, so callers have to check the result.
  EXPECT_EQ((ObjectInitializationData{"x", "No.Such.Type", ""}.CreateInstance<IResourceProvider>()),
            nullptr);
  EXPECT_NE((ObjectInitializationData{"", code::TypeName<InstanceProvider>(), ""}
                 .CreateInstance<IInstanceProvider>()),
            nullptr);
  // A provider without an id takes its type name.
  EXPECT_EQ(AssetBundleProvider().ProviderId(), code::TypeName<AssetBundleProvider>());
}

}  // namespace
}  // namespace corvane::host::assets
