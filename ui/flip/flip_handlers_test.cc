/*
 * Checks the flip handlers, the filters and the pivot helper against small node trees built in
 * each test. The alignment and margin tests call the static functions directly with tables of
 * expected values, while the later ones go through HandleFlip and look at what changed and, as
 * much, at what did not. Each test creates its own objects on the engine fixture and takes nothing
 * from another test.
 */
#include "ui/flip/flip_handlers.h"

#include <gtest/gtest.h>

#include "host/engine/game_object.h"
#include "host/ui/rich_input_field.h"
#include "testing/engine_test.h"
#include "testing/log_capture.h"
#include "ui/flip/flip_filters.h"

namespace corvane::ui::flip {
namespace {

using host::engine::GameObject;
using host::engine::Vector2;
using host::engine::Vector3;
using host::ui::RichTextLabel;
using host::ui::TextAlignmentOptions;
using host::ui::TextAnchor;

class FlipHandlersTest : public corvane::testing::EngineTest {};

TEST_F(FlipHandlersTest, PlainAlignmentsMirrorByTheNinePositionTable) {
  struct Row {
    int a, horizontal, vertical, both;
  };
  // The columns are the start value and the result of a horizontal, a vertical and a double flip.
  // For 5 (row 1, column 2) these are 3, 5 and 3; 4 is the middle and stays put in all three.
  const Row rows[] = {{0, 2, 6, 8}, {1, 1, 7, 7}, {2, 0, 8, 6}, {3, 5, 3, 5}, {4, 4, 4, 4},
                      {5, 3, 5, 3}, {6, 8, 0, 2}, {7, 7, 1, 1}, {8, 6, 2, 0}};
  auto* label = GameObject::CreateUI("label")->AddComponent<host::ui::Text>();
  // Sets the start value on every call, so flips do not add up across the rows.
  auto flipped = [&](int a, FlipType type) {
    label->alignment = static_cast<TextAnchor>(a);
    TextFlipHandler::AdjustTextAlignment(*label, type);
    return static_cast<int>(label->alignment);
  };
  for (const Row& r : rows) {
    EXPECT_EQ(flipped(r.a, FlipType::Horizontal), r.horizontal) << r.a;
    EXPECT_EQ(flipped(r.a, FlipType::Vertical), r.vertical) << r.a;
    EXPECT_EQ(flipped(r.a, FlipType::Both), r.both) << r.a;
    EXPECT_EQ(flipped(r.a, FlipType::None), r.a) << r.a;
  }
  // Without the range test a double flip would turn 9 into 8 - 9 = -1.
  for (int outside : {-1, 9, 42})
    for (FlipType type : {FlipType::Horizontal, FlipType::Vertical, FlipType::Both})
      EXPECT_EQ(flipped(outside, type), outside);
}

TEST_F(FlipHandlersTest, RichAlignmentsSwapColumnsPerRowAndRowsForFiveColumns) {
  const std::pair<int, int> horizontal[] = {{257, 260},   {513, 516},   {1025, 1028},
                                            {2049, 2052}, {4097, 4100}, {8193, 8196}};
  for (auto [left, right] : horizontal) {
    EXPECT_EQ(RichTextFlipHandler::FlipRichTextHorizontalAlignment(left), right);
    EXPECT_EQ(RichTextFlipHandler::FlipRichTextHorizontalAlignment(right), left);
  }
  // Top and bottom differ by 768, the distance from 256 to 1024: 264 + 768 = 1032.
  const std::pair<int, int> vertical[] = {
      {257, 1025}, {258, 1026}, {260, 1028}, {264, 1032}, {288, 1056}};
  for (auto [top, bottom] : vertical) {
    EXPECT_EQ(RichTextFlipHandler::FlipRichTextVerticalAlignment(top), bottom);
    EXPECT_EQ(RichTextFlipHandler::FlipRichTextVerticalAlignment(bottom), top);
  }
  // Centred, justified, flush and geometry-centred columns keep their side; flush keeps its row;
  // the middle and text-line rows stay.
  for (int same : {258, 264, 272, 288, 514, 520, 1026, 2050, 4104, 8224, 0, 999})
    EXPECT_EQ(RichTextFlipHandler::FlipRichTextHorizontalAlignment(same), same) << same;
  // 272 and 1040 are column 16 in the top and bottom rows; the values from 513 to 8194 lie in
  // other rows; 0 and 999 are no row and column pair.
  for (int same : {272, 1040, 513, 514, 2049, 4100, 8194, 0, 999})
    EXPECT_EQ(RichTextFlipHandler::FlipRichTextVerticalAlignment(same), same) << same;

  auto* label = GameObject::CreateUI("label")->AddComponent<RichTextLabel>();
  auto flipped = [&](TextAlignmentOptions a, FlipType type) {
    label->SetAlignment(a);
    RichTextFlipHandler::AdjustRichTextAlignment(*label, type);
    return label->alignment();
  };
  // Both swaps apply in turn: 257 to 260 to 1028.
  EXPECT_EQ(flipped(TextAlignmentOptions::TopLeft, FlipType::Both),
            TextAlignmentOptions::BottomRight);
  EXPECT_EQ(flipped(TextAlignmentOptions::TopFlush, FlipType::Vertical),
            TextAlignmentOptions::TopFlush);
  // The flush column has no left or right partner and no vertical swap, so even a double flip
  // leaves it.
  EXPECT_EQ(flipped(TextAlignmentOptions::TopFlush, FlipType::Both),
            TextAlignmentOptions::TopFlush);
  for (FlipType type : {FlipType::None, FlipType::Horizontal, FlipType::Vertical, FlipType::Both})
    EXPECT_EQ(flipped(TextAlignmentOptions::Center, type), TextAlignmentOptions::Center);
}

TEST_F(FlipHandlersTest, MarginsMoveTheLabelInWorldSpace) {
  struct Case {
    FlipType type;
    host::engine::Vector4 margin;
    Vector3 move;
  };
  // Margins are left, top, right, bottom. With 10, 5, 30, 15 the move is 30 - 10 = 20 in x and 15
  // - 5 = 10 in y; equal margins cancel out.
  const Case cases[] = {
      {FlipType::Horizontal, {10, 5, 30, 15}, {20, 0, 0}},
      {FlipType::Horizontal, {12, 0, 12, 0}, {0, 0, 0}},
      {FlipType::Vertical, {10, 5, 30, 15}, {0, 10, 0}},
      {FlipType::Both, {10, 5, 30, 15}, {20, 10, 0}},
      {FlipType::None, {10, 5, 30, 15}, {0, 0, 0}},
  };
  // Under a mirrored parent, so that world and local x differ in sign.
  GameObject* parent = GameObject::CreateUI("parent");
  parent->transform()->localScale = {-1, 1, 1};
  for (const Case& c : cases) {
    // A new label for each case keeps one case's move out of the next one's start position.
    auto* label = GameObject::CreateUI("label", parent->transform())->AddComponent<RichTextLabel>();
    label->SetMargin(c.margin);
    const Vector3 before = label->transform()->position();
    RichTextFlipHandler::HandleRichTextMargins(*label, c.type);
    EXPECT_EQ(label->transform()->position(), before + c.move) << static_cast<int>(c.type);
  }
}

TEST_F(FlipHandlersTest, AMarginFlipTypeOutOfRangeLeavesTheLabelAndLogs) {
  auto* label = GameObject::CreateUI("odd")->AddComponent<RichTextLabel>();
  label->SetMargin({10, 0, 30, 0});
  const Vector3 before = label->transform()->position();
  corvane::testing::LogCapture log;
  // The value 4 matches no case of the switch, so the call reaches the error line.
  RichTextFlipHandler::HandleRichTextMargins(*label, static_cast<FlipType>(4));
  EXPECT_EQ(label->transform()->position(), before);
  EXPECT_EQ(log.Count("flipType 4 is out of range"), 1u);
}

TEST_F(FlipHandlersTest, HandlersCounterFlipOnlyTheirOwnKind) {
  GameObject* plain = GameObject::CreateUI("plain");
  plain->AddComponent<host::ui::Text>();
  GameObject* rich = GameObject::CreateUI("rich");
  rich->AddComponent<RichTextLabel>()->SetMargin({0, 0, 8, 0});
  GameObject* bare = GameObject::CreateUI("bare");

  // The switches differ: the text handler corrects the pivot but not the alignment, the rich-text
  // handler mirrors the alignment but leaves margins and pivot. A switch that was ignored would
  // show up below.
  TextFlipHandler text_handler(false, true);
  RichTextFlipHandler rich_handler(true, false, false);
  RichInputFieldHandler field_handler;
  EXPECT_TRUE(text_handler.ShouldHandle(*plain->transform()));
  EXPECT_FALSE(text_handler.ShouldHandle(*rich->transform()));
  EXPECT_TRUE(rich_handler.ShouldHandle(*rich->transform()));
  EXPECT_FALSE(field_handler.ShouldHandle(*rich->transform()));
  EXPECT_EQ(text_handler.priority(), 10);

  text_handler.HandleFlip(*plain->transform(), FlipType::Horizontal);
  EXPECT_EQ(plain->transform()->localScale, (Vector3{-1, 1, 1}));
  EXPECT_EQ(plain->GetComponent<host::ui::Text>()->alignment, TextAnchor::UpperLeft)
      << "alignment left alone";
  // A centred pivot mirrors onto itself (1 - 0.5), so it stays although the correction is on.
  EXPECT_EQ(plain->rectTransform()->pivot, (Vector2{0.5f, 0.5f}));

  // An off-centre pivot shows whether the correction ran, as it would become 0.75. The right
  // margin of 8 set above would likewise move the label by 8.
  rich->rectTransform()->pivot = {0.25f, 0.5f};
  const Vector3 before = rich->transform()->position();
  rich_handler.HandleFlip(*rich->transform(), FlipType::Horizontal);
  EXPECT_EQ(rich->GetComponent<RichTextLabel>()->alignment(), TextAlignmentOptions::TopRight);
  EXPECT_EQ(rich->transform()->position(), before) << "margins left alone";
  EXPECT_EQ(rich->rectTransform()->pivot, (Vector2{0.25f, 0.5f})) << "pivot left alone";

  // None of the three components is present, so even a direct call that skips ShouldHandle must
  // leave the scale.
  for (IFlipHandler* h :
       std::initializer_list<IFlipHandler*>{&text_handler, &rich_handler, &field_handler})
    h->HandleFlip(*bare->transform(), FlipType::Both);
  EXPECT_EQ(bare->transform()->localScale, Vector3::one());
}

TEST_F(FlipHandlersTest, AnInputFieldCounterFlipsItselfAndItsGrandchildLabels) {
  GameObject* field = GameObject::CreateUI("field");
  field->AddComponent<host::ui::RichInputField>();
  GameObject* area = GameObject::CreateUI("area", field->transform());
  GameObject* label = GameObject::CreateUI("label", area->transform());
  label->AddComponent<RichTextLabel>();
  // A grandchild without a label, while the node below carries a label one level too far down;
  // neither may change.
  GameObject* icon = GameObject::CreateUI("icon", area->transform());
  GameObject* deep = GameObject::CreateUI("deep", label->transform());
  deep->AddComponent<RichTextLabel>();

  RichInputFieldHandler().HandleFlip(*field->transform(), FlipType::Vertical);
  EXPECT_EQ(field->transform()->localScale, (Vector3{1, -1, 1}));
  EXPECT_EQ(area->transform()->localScale, Vector3::one());
  EXPECT_EQ(label->transform()->localScale, (Vector3{1, -1, 1}));
  EXPECT_EQ(icon->transform()->localScale, Vector3::one());
  EXPECT_EQ(deep->transform()->localScale, Vector3::one()) << "only grandchildren";
  EXPECT_EQ(label->GetComponent<RichTextLabel>()->alignment(), TextAlignmentOptions::TopLeft);
}

TEST_F(FlipHandlersTest, FiltersMatchByTagNamePartAndIdentity) {
  GameObject* tagged = GameObject::CreateUI("Logo");
  tagged->SetTag("NoFlip");
  GameObject* other = GameObject::CreateUI("Icon_Arrow");
  other->SetTag("Untagged");

  TagBasedFilter tags;
  EXPECT_TRUE(tags.ShouldFilter(*tagged->transform()));
  EXPECT_FALSE(tags.ShouldFilter(*other->transform()));
  ASSERT_NE(tags.Config(), nullptr);
  EXPECT_EQ(tags.Config()->customFlipType, FlipType::Horizontal);
  // Without settings the filter still matches nodes but hands out no special flip.
  tags.filterConfig.reset();
  EXPECT_EQ(tags.Config(), nullptr);

  NamePatternFilter names;
  EXPECT_FALSE(names.ShouldFilter(*other->transform())) << "no patterns, no match";
  names.patterns = {"Arrow"};
  EXPECT_TRUE(names.ShouldFilter(*other->transform()));
  names.patterns = {"arrow"};
  EXPECT_FALSE(names.ShouldFilter(*other->transform())) << "case matters";
  // The first pattern fails, and the search goes on to the empty one, which is found at position 0
  // of any name.
  names.patterns = {"zzz", ""};
  EXPECT_TRUE(names.ShouldFilter(*tagged->transform())) << "an empty pattern matches all";

  ManualTransformFilter manual;
  manual.AddTransform(other->transform());
  EXPECT_TRUE(manual.ShouldFilter(*other->transform()));
  EXPECT_FALSE(manual.ShouldFilter(*tagged->transform()));
  // The list keeps its entry for the destroyed node; testing another node against it must still
  // give no match.
  host::engine::Object::DestroyImmediate(other);
  EXPECT_FALSE(manual.ShouldFilter(*tagged->transform()));
}

TEST_F(FlipHandlersTest, PivotCorrectionMirrorsByTheFlipBits) {
  auto* rect = GameObject::CreateUI("r")->rectTransform();
  rect->pivot = {0.2f, 0.9f};
  Utils::PivotCorrection(*rect, FlipType::Horizontal);
  EXPECT_EQ(rect->pivot, (Vector2{0.8f, 0.9f}));
  Utils::PivotCorrection(*rect, FlipType::Both);
  // Compared with a tolerance because x has been mirrored twice (0.2, 0.8, 0.2) and float rounding
  // can leave a small difference.
  EXPECT_NEAR(rect->pivot.x, 0.2f, 1e-6);
  EXPECT_NEAR(rect->pivot.y, 0.1f, 1e-6);
  Utils::PivotCorrection(*rect, FlipType::None);
  EXPECT_NEAR(rect->pivot.y, 0.1f, 1e-6);
}

}  // namespace
}  // namespace corvane::ui::flip
