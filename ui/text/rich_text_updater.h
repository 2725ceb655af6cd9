// RichTextUpdater: writes numbers, times and short templates into a rich-text label without
// creating a string per change. Each live updater owns one pooled StringBuffer (one 64-unit block
// of the shared character array) and hands the label its text in place, as a slice that ends in
// one U+0000, so a text holds at most 63 UTF-16 units.
//
//   RichTextUpdater* score = RichTextUpdater::Get(label);
//   score->SetFormat("{0}/{1}", hits, total);   // shown at once
//   ...
//   score->Dispose();                           // back to the pool; never use it afterwards
//
// Updaters live in a process-wide pool and are reused, never freed: a pointer kept after Dispose
// (or after a deferred set, which hands the updater to OptimizedBatchTextUpdater) stays valid
// memory but may serve another label by then.
// Threading: Get and the pool hand-back are locked; everything else belongs to the main thread,
// like labels and the buffer pools.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/string_buffer.h"
#include "host/engine/object.h"
#include "host/ui/rich_text_label.h"

namespace corvane::ui::text {

class OptimizedBatchTextUpdater;

class RichTextUpdater final {
 public:
  using TimeSpan = std::chrono::nanoseconds;

  RichTextUpdater(const RichTextUpdater&) = delete;
  RichTextUpdater& operator=(const RichTextUpdater&) = delete;

  // A pooled updater for `rich_text` with a fresh, empty buffer. ArgumentNullException
  // ("richText") for a null label; InvalidOperationException "CharBufferPool exhausted" when all
  // character blocks are in use.
  static RichTextUpdater* Get(host::ui::RichTextLabel* rich_text);

  // Gives the buffer back and returns the updater to the pool; nothing when already disposed.
  void Dispose();
  bool IsDisposed() const noexcept { return is_disposed_; }

  // The buffer being written (null while disposed), to append to directly before UpdateText.
  foundation::StringBuffer* Buffer() const noexcept { return buffer_.get(); }

  // Gives the label the buffer's text in place; nothing while the buffer is empty or the label is
  // gone. ObjectDisposedException when disposed.
  void UpdateText();

  // Set operations: ignored when disposed. Each clears the buffer, appends the value and one
  // U+0000, then updates the label when `update` is true. A text that does not fit with its
  // U+0000 raises OverflowException and the label keeps what it showed.
  void SetText(std::string_view text, bool update = true);
  void SetText(std::u16string_view text, bool update = true);
  void SetInt(std::int32_t value, bool update = true);
  void SetFloat(float value, std::int32_t precision = 2, bool update = true);
  void SetDouble(double value, std::int32_t precision = 2, bool update = true);
  // Tokens "yy", "mm", "dd", "hh", "MM", "ss" as two digits each; an empty format appends
  // nothing. Spans below zero or of 100 years or more have no two-digit form.
  void SetTimeSpan(TimeSpan span, std::string_view format = "hh:MM:ss", bool update = true);
  // Templates: only the exact tokens "{0}" up to "{n-1}" for n arguments are replaced, each
  // wherever it occurs; every other character, braces included, is copied. Floats have 2
  // decimals.
  void SetFormat(std::string_view format, std::int32_t arg0, bool update = true);
  void SetFormat(std::string_view format, std::int32_t arg0, std::int32_t arg1, bool update = true);
  void SetFormat(std::string_view format, std::int32_t arg0, std::int32_t arg1, std::int32_t arg2,
                 bool update = true);
  void SetFormat(std::string_view format, std::int32_t arg0, std::int32_t arg1, std::int32_t arg2,
                 std::int32_t arg3, bool update = true);
  void SetFormat(std::string_view format, float arg0, bool update = true);
  void SetFormat(std::string_view format, float arg0, float arg1, bool update = true);
  void SetFormat(std::string_view format, std::string_view arg0, bool update = true);
  void SetFormat(std::string_view format, std::string_view arg0, std::int32_t arg1,
                 bool update = true);

  // Deferred sets: ignored when disposed. Each writes as its set operation without updating and
  // hands the updater to OptimizedBatchTextUpdater::Instance(), which shows and disposes it on a
  // later frame; it is the caller's last use of the updater. Without a batch updater the buffer
  // is written and nothing is shown.
  void SetTextDeferred(std::string_view text);
  void SetTextDeferred(std::u16string_view text);
  void SetIntDeferred(std::int32_t value);
  void SetFloatDeferred(float value, std::int32_t precision = 2);
  void SetFormatDeferred(std::string_view format, std::int32_t arg0);
  void SetFormatDeferred(std::string_view format, std::int32_t arg0, std::int32_t arg1);
  void SetFormatDeferred(std::string_view format, std::int32_t arg0, std::int32_t arg1,
                         std::int32_t arg2);
  void SetFormatDeferred(std::string_view format, std::int32_t arg0, std::int32_t arg1,
                         std::int32_t arg2, std::int32_t arg3);
  void SetTimeSpanDeferred(TimeSpan span, std::string_view format = "hh:MM:ss");

  // Idle updaters in the pool; for tests.
  static std::size_t IdleCount();

 private:
  friend class OptimizedBatchTextUpdater;

  RichTextUpdater() = default;
  // Clear, append, U+0000, then update or queue.
  template <typename Append>
  void Set(bool update, const Append& append);
  template <typename Append>
  void SetDeferred(const Append& append);
  static void Return(RichTextUpdater* updater);

  std::unique_ptr<foundation::StringBuffer> buffer_;
  host::engine::Ref<host::ui::RichTextLabel> rich_text_;
  bool is_disposed_ = true;
  // Counts the times the updater was handed out, so a queued entry from an earlier use is
  // recognised as stale.
  std::uint64_t lease_ = 0;
};

}  // namespace corvane::ui::text
