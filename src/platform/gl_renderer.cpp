/*
 * Searches a lower-cased copy of the renderer's name for any known rasterizer word.
 */
#include "platform/gl_renderer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace skd::platform {

bool is_software_renderer_name(std::string_view renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Words added here must be lower case, or they never match.
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace skd::platform
