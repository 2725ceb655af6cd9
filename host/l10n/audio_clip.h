// An audio clip asset: a named sound of some length.
// Threading: immutable once made; any thread may read it.
#pragma once

#include <string>

namespace corvane::host::l10n {

class AudioClip {
 public:
  AudioClip(std::string name, float length) : name_(std::move(name)), length_(length) {}
  const std::string& name() const noexcept { return name_; }
  // Seconds.
  float length() const noexcept { return length_; }

 private:
  std::string name_;
  float length_;
};

}  // namespace corvane::host::l10n
