#pragma once
// Conversions between GdkPixbuf and the framework's RGBA images.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/backend.hpp"
#include "framework/config.hpp"

namespace fw::gtk_desktop {

// Copies the pixels, adding an opaque alpha channel where the image has none.
OpResult<Icon> icon_from_pixbuf(GdkPixbuf* pixbuf);
// A new pixbuf (the caller owns the reference) holding a copy of `icon`.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);

}  // namespace fw::gtk_desktop
