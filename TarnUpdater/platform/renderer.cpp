/*
 * Draws a window's content view in two passes over each visible stack: the first measures the
 * shown views and adds up their heights, the second paints them from top to bottom. Both passes
 * build their text with textLayout and the same arguments, so measured and drawn text agree.
 * renderContentViewPNG creates and releases the cairo and pango objects around this, and Canvas
 * only lends them to the helpers.
 */
#include "platform/renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarn::mac {
namespace {

// Channels run from 0 to 1, with the colour not multiplied by alpha, as cairo_set_source_rgba
// takes them.
struct Colour {
    double r, g, b, a;
};

// The two tables below fill this by position, so a change in the order of the fields must be made
// there as well.
struct Palette {
    Colour background, label, secondaryLabel, track, bar, button, buttonText;
};

// Text and track are see-through white that blends with what lies below: the track's 0.12 over the
// 0.196 background comes out near 0.29.
constexpr Palette darkPalette{
    {0.196, 0.196, 0.196, 1}, {1, 1, 1, 0.85},       {1, 1, 1, 0.55}, {1, 1, 1, 0.12},
    {0.039, 0.518, 1.0, 1},   {0.39, 0.39, 0.39, 1}, {1, 1, 1, 0.85}};
constexpr Palette lightPalette{{0.925, 0.925, 0.925, 1}, {0, 0, 0, 0.85},      {0, 0, 0, 0.5},
                               {0, 0, 0, 0.1},           {0.0, 0.478, 1.0, 1}, {1, 1, 1, 1},
                               {0, 0, 0, 0.85}};

// The bar takes a row 20 high, but its track is only 6, which leaves 7 free above and below.
constexpr double barHeight = 20;
constexpr double barTrack = 6;
constexpr double buttonHeight = 32;
constexpr double buttonPadding = 14;

void setColour(cairo_t* cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// Cairo and the font map that the drawing of one picture uses.
struct Canvas {
    cairo_t* cr;
    PangoFontMap* fonts;
};

// Builds a text block for measuring or drawing. A wrapWidth of 0 turns wrapping off, so lines
// break only where the text itself has breaks.
Layout textLayout(const Canvas& canvas, const std::string& text, Font font, double wrapWidth,
                  TextAlignment alignment) {
    PangoContext* context = pango_font_map_create_context(canvas.fonts);
    pango_cairo_update_context(canvas.cr, context);
    // At 72 dots per inch one point is one pixel. With pango's usual 96, a 13 point font would
    // come out about 17 pixels large.
    pango_cairo_context_set_resolution(context, 72);
    PangoLayout* layout = pango_layout_new(context);
    // The layout keeps its own reference to the context, so this one can go.
    g_object_unref(context);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, "Sans");
    pango_font_description_set_weight(description,
                                      font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // Pango counts in 1024ths, so 13 points become 13312.
    pango_font_description_set_size(description, static_cast<int>(font.pointSize * PANGO_SCALE));
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(wrapWidth * PANGO_SCALE));
        // Lines break between words, and inside a word only when it does not fit on a line by
        // itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_alignment(
        layout, alignment == TextAlignment::center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    // The length -1 means the text ends at its first NUL byte.
    pango_layout_set_text(layout, text.c_str(), -1);
    return Layout(layout, g_object_unref);
}

Size pixelSize(PangoLayout* layout) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return {static_cast<double>(width), static_cast<double>(height)};
}

// The size a view takes in the stack: its width and height constraints, else its content.
Size arrangedSize(const Canvas& canvas, const View& view, double stackWidth) {
    // The frame size stays in use for image views and for kinds without a branch below.
    Size size = view.frameSize;
    if (auto* label = dynamic_cast<const TextField*>(&view)) {
        Layout layout = textLayout(canvas, label->text, label->font, label->wraps ? stackWidth : 0,
                                   label->alignment);
        size = pixelSize(layout.get());
        // Keeps text that could not be broken narrowly enough from making the view wider than the
        // stack.
        if (label->wraps) size.width = std::min(size.width, stackWidth);
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        Layout layout =
            textLayout(canvas, button->title, Font{13, false}, 0, TextAlignment::center);
        // The padding counts on both sides: a title 60 wide gives a button of 88 by 32.
        size = {pixelSize(layout.get()).width + 2 * buttonPadding, buttonHeight};
    } else if (dynamic_cast<const ProgressIndicator*>(&view)) {
        size = {stackWidth, barHeight};
    }
    // Constraints come last so that they override the content, each axis by itself: a fixed width
    // leaves the measured height as it is.
    if (auto width = view.activeConstant(LayoutAttribute::width)) size.width = *width;
    if (auto height = view.activeConstant(LayoutAttribute::height)) size.height = *height;
    return size;
}

// Adds four quarter circles, clockwise from the top right; cairo_arc joins each to the one before
// with a straight line. Without the new sub-path, a current point left by earlier drawing would be
// joined to the first arc.
void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

void drawImage(cairo_t* cr, const ImageView& view, double x, double y, Size size) {
    if (view.imagePath.empty()) return;
    cairo_surface_t* image = cairo_image_surface_create_from_png(view.imagePath.c_str());
    // Cairo reports an unreadable file through the status of a surface that is never null, so the
    // surface is destroyed either way and the picture's place stays empty.
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        int width = cairo_image_surface_get_width(image);
        int height = cairo_image_surface_get_height(image);
        // The scale below divides by both.
        if (width > 0 && height > 0) {
            cairo_save(cr);
            cairo_translate(cr, x, y);
            // Each axis has its own factor, so a 512 by 256 picture in a 64 by 64 view is squeezed
            // by 0.125 and 0.25. The translation comes first, so x and y are not scaled, and save
            // and restore keep both from the views that follow.
            cairo_scale(cr, size.width / width, size.height / height);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    cairo_surface_destroy(image);
}

// Paints one view at the place and size drawContent worked out. A kind without a branch here still
// takes up its space but shows nothing.
void drawView(const Canvas& canvas, const Palette& palette, const View& view, double x, double y,
              Size size, double stackWidth) {
    cairo_t* cr = canvas.cr;
    if (auto* image = dynamic_cast<const ImageView*>(&view)) {
        drawImage(cr, *image, x, y, size);
    } else if (auto* label = dynamic_cast<const TextField*>(&view)) {
        // The layout must wrap at the stack's width, as it did when measured. With a stack 300
        // wide and text 120 wide, the left edge moves back by 90 from x, to the stack's own edge.
        Layout layout = textLayout(canvas, label->text, label->font, label->wraps ? stackWidth : 0,
                                   label->alignment);
        // A wrapping label is as wide as the stack; its lines align within that width.
        double left = label->wraps ? x + (size.width - stackWidth) / 2 : x;
        setColour(
            cr, label->color == TextColor::secondaryLabel ? palette.secondaryLabel : palette.label);
        cairo_move_to(cr, left, y);
        pango_cairo_show_layout(cr, layout.get());
    } else if (auto* bar = dynamic_cast<const ProgressIndicator*>(&view)) {
        double top = y + (size.height - barTrack) / 2;
        setColour(cr, palette.track);
        // A radius of half the height makes the ends fully round.
        roundedRectangle(cr, x, top, size.width, barTrack, barTrack / 2);
        cairo_fill(cr);
        // The moving part is drawn at one fixed place: in a bar 200 wide it runs from 60 to 130.
        if (bar->animating()) {
            setColour(cr, palette.bar);
            roundedRectangle(cr, x + size.width * 0.3, top, size.width * 0.35, barTrack,
                             barTrack / 2);
            cairo_fill(cr);
        }
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        setColour(cr, palette.button);
        // The face is 4 smaller than the row at top and bottom, so a row of 32 shows a button of
        // 24.
        roundedRectangle(cr, x, y + 4, size.width, size.height - 8, 6);
        cairo_fill(cr);
        Layout layout =
            textLayout(canvas, button->title, Font{13, false}, 0, TextAlignment::center);
        // The title is measured again because a constraint may have changed the button's size; a
        // title that is too wide sticks out equally on both sides.
        Size text = pixelSize(layout.get());
        setColour(cr, palette.buttonText);
        cairo_move_to(cr, x + (size.width - text.width) / 2, y + (size.height - text.height) / 2);
        pango_cairo_show_layout(cr, layout.get());
    }
}

// The stack's width: its own width constraint, else the content's width.
double stackWidthIn(const View& content, const StackView& stack) {
    // The content view may hold the constraint on behalf of the stack. The first active one with
    // no second item wins, as its constant is then the width itself; 0 tells drawContent that none
    // was found.
    for (const LayoutConstraint& c : content.constraints) {
        if (c.active && c.first == &stack && c.attribute == LayoutAttribute::width && !c.second) {
            return c.constant;
        }
    }
    return stack.activeConstant(LayoutAttribute::width).value_or(0);
}

void drawContent(const Canvas& canvas, const Palette& palette, const Window& window) {
    cairo_t* cr = canvas.cr;
    Size content = window.contentSize();
    setColour(cr, palette.background);
    cairo_paint(cr);
    for (const auto& child : window.contentView->subviews) {
        auto* stack = dynamic_cast<const StackView*>(child.get());
        if (stack == nullptr || stack->hidden) continue;
        double stackWidth = stackWidthIn(*window.contentView, *stack);
        if (stackWidth <= 0) stackWidth = content.width;
        // The pointers are borrowed from the stack, which has to stay unchanged until the second
        // pass is done.
        std::vector<std::pair<const View*, Size>> shown;
        double height = 0;
        for (const auto& view : stack->arrangedSubviews) {
            if (view->hidden) continue;
            Size size = arrangedSize(canvas, *view, stackWidth);
            // Spacing counts between shown views only: heights 64, 16 and 20 with spacing 8 add up
            // to 116, so in a content view 200 high the first view starts at 42.
            height += size.height + (shown.empty() ? 0 : stack->spacing);
            shown.emplace_back(view.get(), size);
        }
        // Both centres of the stack equal the content view's.
        double y = (content.height - height) / 2;
        // A column taller than the content view starts at a negative y and is cut off equally at
        // top and bottom.
        for (const auto& [view, size] : shown) {
            drawView(canvas, palette, *view, (content.width - size.width) / 2, y, size, stackWidth);
            y += size.height + stack->spacing;
        }
    }
}

// Cairo delivers the PNG in pieces, in order; closure is the vector that collects them.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::vector<unsigned char>> renderContentViewPNG(const Window& window) {
    Size content = window.contentSize();
    // Fractions are cut off, so a size below one point counts as 0 and gives no picture.
    int width = static_cast<int>(content.width);
    int height = static_cast<int>(content.height);
    if (width <= 0 || height <= 0) return std::nullopt;
    // The context takes its own reference to the surface, which therefore outlives it and can be
    // written out after cairo_destroy.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // A font map of its own serves this one picture; shutting it down leaves no caches behind.
    PangoFontMap* fonts = pango_cairo_font_map_new();
    drawContent(Canvas{cr, fonts},
                window.appearance == Appearance::darkAqua ? darkPalette : lightPalette, window);
    // By now drawContent has released its layouts. The shutdown needs a live font map, so it comes
    // before the reference is dropped.
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fonts));
    g_object_unref(fonts);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendBytes, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS || png.empty()) return std::nullopt;
    return png;
}

}  // namespace tarn::mac
