#pragma once
// The launcher's one window: the embedded page in a web view, the page's calls handed to the
// launcher's bridge, native events and the plugins. The Linux form uses GTK 3 and WebKitGTK 4.1.

#include <string>
#include <string_view>
#include <vector>

namespace pw::platform {

// The fixed application configuration of the window.
struct WindowConfig {
    std::string label = "main";
    std::string title = "Pellwick Launcher";
    int width = 1280, height = 768;          // initial inner size
    int min_width = 1280, min_height = 800;  // minimum inner size (wins over the initial size)
    std::string page = "index.html";
};

// The origin the page is served from, and its start address.
inline constexpr std::string_view kPageScheme = "pellwick";
inline constexpr std::string_view kPageOrigin = "pellwick://localhost";

// Whether an address belongs to the page's own origin.
bool is_page_origin(std::string_view uri);

// One embedded page file: its content (decompressed) and content type, or nothing.
struct PageFile {
    std::string content;
    std::string content_type;
};
bool page_file(std::string_view path, PageFile& out);

class WindowBridge;

// Runs the launcher through `bridge`: start-up, the window and the event loop; returns the exit
// code. `--automation` lets WebKitWebDriver drive the window.
int run_window(int argc, char** argv, WindowBridge& bridge);

}  // namespace pw::platform
