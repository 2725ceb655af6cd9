/*
 * Tests the component that shows a localized string in a rich text label on the same object. The
 * tests store entries in the static StringDatabase, point the binder at a table and entry, and
 * call RefreshString, which looks the entry up, formats it with the binder's variables and writes
 * the label. Changing an entry or a variable alone leaves the label as it was, so each expected
 * change follows a refresh. The database outlives a test, which is why the fixture clears it on
 * both sides.
 */
#include "host/l10n/localized_string_binder.h"

#include <gtest/gtest.h>

#include "host/assets/instance_template.h"
#include "host/engine/component_registry.h"
#include "host/errors.h"
#include "host/l10n/string_database.h"
#include "host/l10n/variable.h"
#include "host/ui/rich_text_label.h"
#include "testing/engine_test.h"

namespace corvane::host::l10n {
namespace {

using engine::GameObject;

class LocalizedStringBinderTest : public corvane::testing::EngineTest {
 protected:
  // The base class is set up first and torn down last, so the database is cleared while the engine
  // fixture is active.
  void SetUp() override {
    EngineTest::SetUp();
    StringDatabase::ResetForTest();
  }
  void TearDown() override {
    StringDatabase::ResetForTest();
    EngineTest::TearDown();
  }
};

TEST_F(LocalizedStringBinderTest, RefreshWritesTheCurrentEntryIntoTheLabel) {
  GameObject* go = GameObject::CreateUI("caption");
  auto* label = go->AddComponent<ui::RichTextLabel>();
  // The binder is created by its registered type name here, not by its C++ type. The cast gives
  // null if the name yields another type, and the ASSERT then stops the test before the pointer is
  // used.
  auto* binder = dynamic_cast<LocalizedStringBinder*>(
      engine::ComponentRegistry::Add(*go, "LocalizedStringBinder"));
  ASSERT_NE(binder, nullptr);
  label->SetText("placeholder");

  binder->RefreshString();  // no entry yet
  EXPECT_EQ(label->text(), "placeholder");

  binder->SetTable("startup");
  binder->SetEntry("loading");
  binder->RefreshString();  // not in the table
  EXPECT_EQ(label->text(), "placeholder");

  StringDatabase::SetEntry("startup", "loading", "加载中");
  binder->RefreshString();
  EXPECT_EQ(label->text(), "加载中");

  StringDatabase::SetEntry("startup", "loading", "Loading");
  EXPECT_EQ(label->text(), "加载中");  // shown only on refresh
  binder->RefreshString();
  EXPECT_EQ(label->text(), "Loading");
}

TEST_F(LocalizedStringBinderTest, TemplatesNameTheTableAndEntry) {
  StringDatabase::SetEntry("startup", "loading", "Loading");
  GameObject* caption = GameObject::Instantiate(assets::BuildTemplate(assets::ParseTemplate(R"({
    "name": "contentTxt", "ui": true,
    "components": [{"type": "RichTextLabel"},
                   {"type": "LocalizedStringBinder",
                    "fields": {"table": "startup", "entry": "loading"}}]})")));
  auto* binder = caption->GetComponent<LocalizedStringBinder>();
  EXPECT_EQ(binder->table(), "startup");
  EXPECT_EQ(binder->entry(), "loading");
  binder->RefreshString();
  EXPECT_EQ(caption->GetComponent<ui::RichTextLabel>()->text(), "Loading");
  // "key" is not a field the binder accepts; the template above uses "table" and "entry".
  EXPECT_THROW(binder->ApplyTemplateFields(nlohmann::json{{"key", "x"}}), InvalidDataException);
}

TEST_F(LocalizedStringBinderTest, RefreshFormatsWithTheVariablesAndKeepsTheLabelOnError) {
  GameObject* go = GameObject::CreateUI("score");
  auto* label = go->AddComponent<ui::RichTextLabel>();
  auto* binder = go->AddComponent<LocalizedStringBinder>();
  StringDatabase::SetEntry("hud", "score", "Score: {0:D4}");
  binder->SetTable("hud");
  binder->SetEntry("score");
  auto score = std::make_shared<IntVariable>();
  score->SetValue(42);
  // The variable is named "0" to match the placeholder {0}. The test keeps its own pointer to it,
  // so the later SetValue(1234) reaches the binder without another Add.
  binder->StringReference().Add("0", score);
  binder->RefreshString();
  EXPECT_EQ(label->text(), "Score: 0042");

  score->SetValue(1234);
  EXPECT_EQ(label->text(), "Score: 0042") << "shown only on refresh";
  binder->RefreshString();
  EXPECT_EQ(label->text(), "Score: 1234");

  // Without the variable nothing supplies {0}, so formatting throws and the label keeps its last
  // good text.
  binder->StringReference().Clear();
  EXPECT_THROW(binder->RefreshString(), FormatException);
  EXPECT_EQ(label->text(), "Score: 1234");

  // The variable goes back in first, so that a count of 0 on the copy proves it was left behind.
  binder->StringReference().Add("0", score);
  auto* copy = engine::Object::Instantiate(binder);
  EXPECT_EQ(copy->table(), "hud");
  EXPECT_EQ(copy->entry(), "score");
  EXPECT_EQ(copy->StringReference().Count(), 0u) << "variables stay with the original";
}

TEST_F(LocalizedStringBinderTest, TablesKeepEntriesApart) {
  StringDatabase::SetEntry("a", "k", "one");
  StringDatabase::SetEntry("b", "k", "two");
  EXPECT_EQ(StringDatabase::GetLocalizedString("a", "k"), "one");
  EXPECT_EQ(StringDatabase::GetLocalizedString("b", "k"), "two");
  // A missing entry in a known table and a missing table give the same empty result.
  EXPECT_EQ(StringDatabase::GetLocalizedString("a", "x"), std::nullopt);
  EXPECT_EQ(StringDatabase::GetLocalizedString("c", "k"), std::nullopt);
}

}  // namespace
}  // namespace corvane::host::l10n
