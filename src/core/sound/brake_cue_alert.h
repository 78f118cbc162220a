#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/sound/sound_cue.h"

namespace pistaro {

// Sounds the pilot's cue each time the live car passes a braking point of the reference, read from
// the count of them that every live view carries.
class BrakeCueAlert {
 public:
  using MakeCue = std::function<std::unique_ptr<SoundCue>()>;

  // With the pilot's switch off nothing ever plays and no sound device is opened; with it on,
  // `make_cue` is called at the first braking point passed.
  BrakeCueAlert(bool switched_on, MakeCue make_cue);

  // The count of braking points passed in the view just received. Only a rise sounds: the first
  // view says nothing new, and a fall is a new session starting over from 0.
  void see(std::uint32_t brake_cues);

  bool switched_on() const noexcept { return switched_on_; }

 private:
  bool switched_on_;
  MakeCue make_cue_;
  std::unique_ptr<SoundCue> cue_;
  std::optional<std::uint32_t> last_;
};

}  // namespace pistaro
