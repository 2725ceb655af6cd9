/*
 * Formats values into pooled UTF-16 buffers and hands the result to labels without building a
 * string. Get joins an idle updater, a buffer and a label; the set calls clear the buffer, append
 * the value and a terminating zero, and pass the slice on through UpdateText. Deferred sets stop
 * after writing and queue the updater with the batch component instead. Dispose takes the three
 * apart again and puts the updater back in the process-wide pool, whose list is guarded by one
 * mutex. Because updaters are reused, a lease number tells one use from the next.
 */
#include "ui/text/rich_text_updater.h"

#include <mutex>
#include <span>
#include <vector>

#include "foundation/string_buffer_pool.h"
#include "host/errors.h"
#include "host/text.h"
#include "host/ui/rich_text_char_array.h"
#include "ui/text/batch_text_updater.h"

namespace corvane::ui::text {

namespace {

struct Pool {
  std::mutex lock;
  std::vector<RichTextUpdater*> idle;  // last in, first out
};
// Never destroyed: updaters handed out stay valid for the life of the process.
Pool& ThePool() {
  // A static local is initialised once, even when several threads make the first call together.
  static Pool& pool = *new Pool;
  return pool;
}

// One template argument.
struct Arg {
  // Tells which one of the three values below is set; the other two keep their defaults.
  enum Kind { Int, Float, Text } kind;
  std::int32_t i = 0;
  float f = 0;
  // A view, not a copy. That is enough because the template is expanded before the set call that
  // built the argument returns.
  std::string_view s;
};

// Copies `format`, replacing each exact "{k}" for k below args.size() by argument k. Character by
// character, so an overflow stops at the character that did not fit.
void AppendFormat(foundation::StringBuffer& buffer, std::string_view format,
                  std::span<const Arg> args) {
  // The loop header does not advance i; each branch does: by 3 for a token, by 1 for an ASCII
  // character, and through DecodeUtf8 for a longer sequence.
  for (std::size_t i = 0; i < format.size();) {
    const char c = format[i];
    // The bound keeps both look-ahead reads inside the format, so a cut "x{0" is copied as text.
    // In "{{0}}" with argument 7, the first brace has '0' two places on and is copied, the second
    // starts a token, and the last brace is copied: "{7}". A digit without an argument, such as
    // "{1}" with one argument, fails the size test and is copied too.
    if (c == '{' && i + 2 < format.size() && format[i + 2] == '}' && format[i + 1] >= '0' &&
        static_cast<std::size_t>(format[i + 1] - '0') < args.size()) {
      const Arg& arg = args[format[i + 1] - '0'];
      switch (arg.kind) {
        case Arg::Int:
          buffer.Append(arg.i);
          break;
        case Arg::Float:
          buffer.Append(arg.f, 2);
          break;
        case Arg::Text:
          buffer.Append(arg.s);
          break;
      }
      i += 3;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      buffer.Append(static_cast<char16_t>(c));
      ++i;
    } else {
      const char32_t code = host::text::DecodeUtf8(format, i);
      if (code < 0x10000) {
        buffer.Append(static_cast<char16_t>(code));
      } else {
        // Code points from 0x10000 up need a surrogate pair and so use two of the buffer's units.
        // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits
        // 0x200 give 0xDE00.
        buffer.Append(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
        buffer.Append(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
      }
    }
  }
}

// The wording matters beyond the throw: FlushAll puts it in the error log, and tests compare it
// exactly.
[[noreturn]] void ThrowDisposed() {
  throw host::ObjectDisposedException(
      "Cannot access a disposed object.\nObject name: 'RichTextUpdater'.");
}

}  // namespace

RichTextUpdater* RichTextUpdater::Get(host::ui::RichTextLabel* rich_text) {
  // Tested before anything is taken, so a refused call loses nothing.
  if (rich_text == nullptr) throw host::ArgumentNullException("richText");
  Pool& pool = ThePool();
  std::lock_guard lock(pool.lock);
  // The buffer is taken before an updater leaves the idle list. When the blocks are exhausted this
  // throws, and no updater is lost.
  std::unique_ptr<foundation::StringBuffer> buffer = foundation::StringBufferPool::Get();
  RichTextUpdater* updater;
  if (pool.idle.empty()) {
    updater = new RichTextUpdater;
  } else {
    updater = pool.idle.back();
    pool.idle.pop_back();
  }
  buffer->Clear();
  updater->buffer_ = std::move(buffer);
  updater->rich_text_ = rich_text;
  updater->is_disposed_ = false;
  // The pointer is the same from use to use, the lease is not: an entry queued under lease 4 no
  // longer matches once this makes it 5.
  ++updater->lease_;
  return updater;
}

void RichTextUpdater::Dispose() {
  // A second pass would push the same pointer twice, and two later Get calls would then share one
  // updater.
  if (is_disposed_) return;
  // Clear cannot fail on the valid buffer a live updater holds.
  buffer_->Clear();
  foundation::StringBufferPool::Return(std::move(buffer_));
  rich_text_ = nullptr;
  is_disposed_ = true;
  // Last, because once the updater is in the idle list another Get may take it and fill in the
  // fields cleared above.
  Return(this);
}

void RichTextUpdater::Return(RichTextUpdater* updater) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.lock);
  pool.idle.push_back(updater);
}

std::size_t RichTextUpdater::IdleCount() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.lock);
  return pool.idle.size();
}

void RichTextUpdater::UpdateText() {
  // The set operations return quietly on a disposed updater, but a direct call here throws.
  // FlushAll depends on that to report an updater queued twice.
  if (is_disposed_) ThrowDisposed();
  std::span<const char16_t> array;
  std::int32_t length;
  // The array is the shared one, not just this buffer's block, so the label also needs the start
  // index to find its slice.
  buffer_->GetCharArray(array, length);
  const std::int32_t start = buffer_->GetStartIndex();
  // Zero means nothing was appended since the last Clear, and the label keeps its text. Setting an
  // empty text is different: the terminating zero makes the length 1, so the label is blanked.
  if (length == 0) return;
  if (host::ui::RichTextLabel* label = rich_text_.get())
    host::ui::SetCharArray(*label, array, start, length);
}

template <typename Append>
void RichTextUpdater::Set(bool update, const Append& append) {
  if (is_disposed_) return;
  // The old text is gone from here on. If the append throws, the buffer holds only what fitted,
  // but UpdateText is not reached and the label keeps what it showed.
  buffer_->Clear();
  append(*buffer_);
  // The zero needs a unit of its own: 63 characters fill the 64-unit block with it, while 64
  // characters fit but make this append throw.
  buffer_->Append(u'\0');
  if (update) UpdateText();
}

template <typename Append>
void RichTextUpdater::SetDeferred(const Append& append) {
  // Set makes the same test, but it returns without a sign, and the disposed updater would then be
  // queued below.
  if (is_disposed_) return;
  // An overflow leaves here as an exception, before the updater is queued, so the caller still
  // owns it.
  Set(false, append);
  // Null means there is no batch component to take the updater; the text stays in the buffer and
  // the caller keeps ownership.
  if (OptimizedBatchTextUpdater* batch = OptimizedBatchTextUpdater::ForDeferredSet())
    batch->QueueUpdate(this);
}

void RichTextUpdater::SetText(std::string_view text, bool update) {
  Set(update, [&](foundation::StringBuffer& b) { b.Append(text); });
}
void RichTextUpdater::SetText(std::u16string_view text, bool update) {
  Set(update, [&](foundation::StringBuffer& b) { b.Append(text); });
}
void RichTextUpdater::SetInt(std::int32_t value, bool update) {
  Set(update, [&](foundation::StringBuffer& b) { b.Append(value); });
}
void RichTextUpdater::SetFloat(float value, std::int32_t precision, bool update) {
  Set(update, [&](foundation::StringBuffer& b) { b.Append(value, precision); });
}
void RichTextUpdater::SetDouble(double value, std::int32_t precision, bool update) {
  Set(update, [&](foundation::StringBuffer& b) { b.Append(value, precision); });
}
void RichTextUpdater::SetTimeSpan(TimeSpan span, std::string_view format, bool update) {
  Set(update, [&](foundation::StringBuffer& b) { b.AppendTimeSpan(span, format); });
}

namespace {
// These initialisers fill Arg by position, with zeros for the fields skipped, so they depend on
// the order in which its fields are declared.
Arg IntArg(std::int32_t v) { return Arg{Arg::Int, v}; }
Arg FloatArg(float v) { return Arg{Arg::Float, 0, v}; }
Arg TextArg(std::string_view v) { return Arg{Arg::Text, 0, 0, v}; }

// N comes from the array, so the number of arguments decides which tokens AppendFormat replaces.
// The array is captured by reference and must outlive the returned callable; the callers keep it
// in a local while Set or SetDeferred runs it.
template <std::size_t N>
auto Template(std::string_view format, const Arg (&args)[N]) {
  return [format, &args](foundation::StringBuffer& b) { AppendFormat(b, format, args); };
}
}  // namespace

void RichTextUpdater::SetFormat(std::string_view format, std::int32_t arg0, bool update) {
  // An argument's place in this array is the number in its token, here and in the overloads below.
  const Arg args[] = {IntArg(arg0)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, std::int32_t arg0, std::int32_t arg1,
                                bool update) {
  const Arg args[] = {IntArg(arg0), IntArg(arg1)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, std::int32_t arg0, std::int32_t arg1,
                                std::int32_t arg2, bool update) {
  const Arg args[] = {IntArg(arg0), IntArg(arg1), IntArg(arg2)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, std::int32_t arg0, std::int32_t arg1,
                                std::int32_t arg2, std::int32_t arg3, bool update) {
  const Arg args[] = {IntArg(arg0), IntArg(arg1), IntArg(arg2), IntArg(arg3)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, float arg0, bool update) {
  const Arg args[] = {FloatArg(arg0)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, float arg0, float arg1, bool update) {
  const Arg args[] = {FloatArg(arg0), FloatArg(arg1)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, std::string_view arg0, bool update) {
  const Arg args[] = {TextArg(arg0)};
  Set(update, Template(format, args));
}
void RichTextUpdater::SetFormat(std::string_view format, std::string_view arg0, std::int32_t arg1,
                                bool update) {
  const Arg args[] = {TextArg(arg0), IntArg(arg1)};
  Set(update, Template(format, args));
}

void RichTextUpdater::SetTextDeferred(std::string_view text) {
  // The view is read into the buffer before this returns, so the caller's text need not last until
  // the frame that shows it.
  SetDeferred([&](foundation::StringBuffer& b) { b.Append(text); });
}
void RichTextUpdater::SetTextDeferred(std::u16string_view text) {
  SetDeferred([&](foundation::StringBuffer& b) { b.Append(text); });
}
void RichTextUpdater::SetIntDeferred(std::int32_t value) {
  SetDeferred([&](foundation::StringBuffer& b) { b.Append(value); });
}
void RichTextUpdater::SetFloatDeferred(float value, std::int32_t precision) {
  SetDeferred([&](foundation::StringBuffer& b) { b.Append(value, precision); });
}
void RichTextUpdater::SetFormatDeferred(std::string_view format, std::int32_t arg0) {
  // The array may die with this call, since what waits in the queue is the finished text in the
  // buffer.
  const Arg args[] = {IntArg(arg0)};
  SetDeferred(Template(format, args));
}
void RichTextUpdater::SetFormatDeferred(std::string_view format, std::int32_t arg0,
                                        std::int32_t arg1) {
  const Arg args[] = {IntArg(arg0), IntArg(arg1)};
  SetDeferred(Template(format, args));
}
void RichTextUpdater::SetFormatDeferred(std::string_view format, std::int32_t arg0,
                                        std::int32_t arg1, std::int32_t arg2) {
  const Arg args[] = {IntArg(arg0), IntArg(arg1), IntArg(arg2)};
  SetDeferred(Template(format, args));
}
void RichTextUpdater::SetFormatDeferred(std::string_view format, std::int32_t arg0,
                                        std::int32_t arg1, std::int32_t arg2, std::int32_t arg3) {
  const Arg args[] = {IntArg(arg0), IntArg(arg1), IntArg(arg2), IntArg(arg3)};
  SetDeferred(Template(format, args));
}
void RichTextUpdater::SetTimeSpanDeferred(TimeSpan span, std::string_view format) {
  SetDeferred([&](foundation::StringBuffer& b) { b.AppendTimeSpan(span, format); });
}

}  // namespace corvane::ui::text
