/*
 * Fills a buffer by repeating short reads until it is full or the stream fails it.
 */
#include "host/bytes/bytes.h"

#include <string>

#include "host/errors.h"

namespace corvane::host::bytes {

void ReadExactly(Stream& stream, std::span<std::uint8_t> buffer,
                 std::string_view truncated_message) {
  while (!buffer.empty()) {
    const std::size_t got = stream.Read(buffer);
    if (got == 0) throw EndOfStreamException(std::string(truncated_message));
    // Must precede `subspan`, whose behaviour is undefined for a count beyond the size.
    if (got > buffer.size()) throw IOException("The stream returned more bytes than asked for.");
    buffer = buffer.subspan(got);
  }
}

}  // namespace corvane::host::bytes
