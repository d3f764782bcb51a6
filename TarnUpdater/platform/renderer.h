// Draws the headless window's content view into a PNG picture.
#pragma once

#include <optional>
#include <vector>

#include "platform/window_model.h"

namespace tarn::mac {

// Stand-in for bitmapImageRepForCachingDisplayInRect:, cacheDisplayInRect:toBitmapImageRep: and
// representationUsingType:properties: with the PNG type: lays the content view's vertical stack
// out from its layout data (hidden views detached, each view centred, the stack centred in the
// content view) and draws it with cairo and pango at one pixel per point in the window's
// appearance: the image, labels in the system font, the bar, the buttons. Vibrancy, focus rings
// and every other view kind are left out. Gives the PNG bytes, or none when drawing failed.
std::optional<std::vector<unsigned char>> renderContentViewPNG(const Window& window);

}  // namespace tarn::mac
