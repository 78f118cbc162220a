#include "core/sound/brake_cue_alert.h"

#include <utility>

namespace pistaro {

BrakeCueAlert::BrakeCueAlert(bool switched_on, MakeCue make_cue)
    : switched_on_(switched_on), make_cue_(std::move(make_cue)) {}

void BrakeCueAlert::see(std::uint32_t brake_cues) {
  const std::optional<std::uint32_t> last = std::exchange(last_, brake_cues);
  // Several points passed within one view still make one cue: a burst would only blur them.
  if (!switched_on_ || !last || brake_cues <= *last) return;
  // Sound is a nicety: no failure of it may reach the overlay's tick.
  try {
    if (!cue_ && make_cue_) {
      // Made once: a cue that cannot be made is not tried again at every braking point.
      const MakeCue make = std::exchange(make_cue_, nullptr);
      cue_ = make();
    }
    if (cue_) cue_->play();
  } catch (...) {
  }
}

}  // namespace pistaro
