#pragma once
// What the bare windows show and when, as the program shows its splash and
// main window: the small window at once, the large one after its page has
// loaded and the page's interface has announced itself (two frames and
// 120 ms, then the splash's hand-over waits 320 ms), and the small one closes
// 260 ms after that.

namespace bare_window {

inline constexpr int kSmallWidth = 520;
inline constexpr int kSmallHeight = 760;
inline constexpr int kLargeWidth = 1600;
inline constexpr int kLargeHeight = 950;
inline constexpr unsigned kShowLargeAfterLoadMs = 120 + 320;
inline constexpr unsigned kCloseSmallAfterMs = 260;

}  // namespace bare_window
