/*
 * Decides whether a screen's colour depth can be drawn on, and when it cannot, shows the refusal
 * without Qt by talking to the X server directly through XCB. UnsupportedDepthMessage only
 * compares the depth with kMinScreenDepth and builds the text. ShowPlainX11MessageBox opens a
 * connection of its own and sizes a window from the server's fixed font and the wrapped text. It
 * then sets the window-manager properties and blocks in an event loop that redraws on expose and
 * ends on a key, an OK click or a close request. The helpers below own the reply memory and lay
 * out the text.
 */
#include "screen_depth.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>

std::optional<QString> UnsupportedDepthMessage(int depth) {
    // Depths of 15 and up pass; a depth of 8 gives a message that names 8 and 15.
    if (depth >= kMinScreenDepth) return std::nullopt;
    return QStringLiteral("Vimar cannot draw on this screen: it has %1 bits per pixel, and Vimar needs at "
                          "least %2 (thousands of colours). Set the display to 16, 24 or 30 bits per pixel "
                          "and start Vimar again.")
        .arg(depth)
        .arg(kMinScreenDepth);
}

namespace {

// XCB hands back replies and events allocated with malloc, so the owning pointer releases them
// with free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// only_if_exists is 0, so the server creates the atom if it has none of that name; XCB_ATOM_NONE
// is returned when no reply arrives.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Lines of at most `columns` characters, broken at spaces; the core fonts draw Latin-1 only.
std::vector<std::string> wrap(const QString& text, int columns) {
    std::vector<std::string> lines;
    std::string line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const std::string w = word.toLatin1().toStdString();
        // A line breaks only when it already holds something, so a word longer than columns gets a
        // line of its own rather than being split; with 60 columns, a 55-character line plus a
        // 5-character word (55+1+5=61) breaks.
        if (!line.empty() && int(line.size() + 1 + w.size()) > columns) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    // Empty text, or text of spaces only, gives no lines at all.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void setText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
             const std::string& s) {
    // Format 8 with the byte count stores the raw bytes, with no terminating null added.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, uint32_t(s.size()), s.data());
}

} // namespace

bool ShowPlainX11MessageBox(const QString& caption, const QString& text) {
    int screenNumber = 0;
    // A null display name means the display named by DISPLAY; screenNumber receives the screen
    // that name selects.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        // A connection that failed still has to be disconnected to free it.
        if (c) xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen that DISPLAY named, stopping early if the list of screens runs out.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    // The server's built-in font: present on every X server, whatever fonts are installed.
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    // These defaults are used when the font query gets no reply.
    int charWidth = 6, ascent = 11, descent = 2;
    if (XcbReply<xcb_query_font_reply_t> info{xcb_query_font_reply(c, xcb_query_font(c, font), nullptr)}) {
        // Clamping to at least 1 keeps the width and the OK centring below from collapsing on a
        // font that reports zero.
        charWidth = std::max<int>(1, info->max_bounds.character_width);
        ascent = info->font_ascent;
        descent = info->font_descent;
    }
    // With the default metrics, 11 + 2 + 2 gives 15 pixels per line.
    const int lineHeight = ascent + descent + 2;
    const std::vector<std::string> lines = wrap(text, 60);
    std::size_t longest = 0;
    for (const std::string& l : lines)
        longest = std::max(longest, l.size());

    const int margin = 16;
    const int buttonWidth = 80, buttonHeight = lineHeight + 10;
    // With full 60-character lines in a 6-pixel font the box is 360 + 32 = 392 wide; a one-word
    // message still gets at least 80 + 32 = 112.
    const int width = std::max(int(longest) * charWidth, buttonWidth) + 2 * margin;
    // Three margins: above the text, between the text and the button, and below the button; three
    // lines at 15 give 45 + 25 + 48 = 118.
    const int height = int(lines.size()) * lineHeight + buttonHeight + 3 * margin;
    const int buttonX = (width - buttonWidth) / 2, buttonY = height - margin - buttonHeight;

    // Black on white: the two colours every visual has, whatever its depth and class.
    const xcb_window_t window = xcb_generate_id(c);
    // The values follow the order of the mask bits: the back pixel first, then the event mask.
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS |
                                                        XCB_EVENT_MASK_BUTTON_RELEASE};
    // Centred on the screen, with the position clamped to 0 when the box is larger than the
    // screen.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                      int16_t(std::max(0, (screen->width_in_pixels - width) / 2)),
                      int16_t(std::max(0, (screen->height_in_pixels - height) / 2)), uint16_t(width),
                      uint16_t(height), 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = caption.toUtf8().toStdString();
    // WM_NAME gets the Latin-1 caption and _NET_WM_NAME the UTF-8 one, so window managers reading
    // either property show a title.
    setText(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, caption.toLatin1().toStdString());
    setText(c, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), title);
    // WM_CLASS holds two null-terminated strings, instance then class; the explicit length 12
    // keeps both nulls, which the literal's first null would otherwise cut off.
    setText(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("vimar\0Vimar\0", 12));
    const xcb_atom_t dialog = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                        1, &dialog);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    // Listing WM_DELETE_WINDOW makes the window manager send a client message when the box is
    // closed, instead of killing the connection; the loop below waits for that message.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);

    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t gcValues[] = {screen->black_pixel, screen->white_pixel, font};
    // The values follow the mask order: foreground black, background white, then the font.
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gcValues);
    xcb_map_window(c, window);
    xcb_flush(c);

    // Everything is redrawn on each Expose; the text calls fill their character cells with the
    // white background, so no clearing is needed first.
    const auto draw = [&] {
        for (std::size_t i = 0; i < lines.size(); ++i)
            xcb_image_text_8(c, uint8_t(lines[i].size()), window, gc, int16_t(margin),
                             int16_t(margin + int(i) * lineHeight + ascent), lines[i].c_str());
        const xcb_rectangle_t button{int16_t(buttonX), int16_t(buttonY), uint16_t(buttonWidth),
                                     uint16_t(buttonHeight)};
        xcb_poly_rectangle(c, window, gc, 1, &button);
        // The two characters of "OK" are centred across the button, and the baseline is placed so
        // the glyphs sit centred in its height.
        xcb_image_text_8(c, 2, window, gc, int16_t(buttonX + (buttonWidth - 2 * charWidth) / 2),
                         int16_t(buttonY + (buttonHeight + ascent - descent) / 2), "OK");
        xcb_flush(c);
    };
    // The box has one answer: OK by the button, any key (Return, Escape, Space) or the window's close box.
    bool open = true;
    while (open) {
        XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(c));
        if (!event) break; // the connection went away
        // The top bit marks events sent by another client; masking it off lets sent client
        // messages match too.
        switch (event->response_type & 0x7f) {
        case XCB_EXPOSE:
            draw();
            break;
        case XCB_KEY_PRESS:
            open = false;
            break;
        case XCB_BUTTON_RELEASE: {
            const auto* b = reinterpret_cast<xcb_button_release_event_t*>(event.get());
            // A click counts only when the button is released inside the OK rectangle.
            if (b->event_x >= buttonX && b->event_x < buttonX + buttonWidth && b->event_y >= buttonY &&
                b->event_y < buttonY + buttonHeight)
                open = false;
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            if (m->type == protocols && m->data.data32[0] == deleteWindow) open = false;
            break;
        }
        default:
            break;
        }
    }
    // Disconnecting also frees the window, font and graphics context that belong to the
    // connection.
    xcb_disconnect(c);
    // The result is true however the loop ended, including a lost connection.
    return true;
}
