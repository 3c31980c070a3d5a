#pragma once
// Whether the web view's pages would be drawn by a software rasterizer, where
// compositing through GL costs more than it saves.
#include <optional>
#include <string_view>

namespace skd::platform {

// True for the software rasterizers' renderer names (GL_RENDERER): Mesa's
// llvmpipe, softpipe and swrast ("Software Rasterizer"), also beneath a
// layered driver ("zink (llvmpipe ...)"). A GPU's name is false, even where it
// mentions the LLVM compiler ("AMD Radeon ... LLVM 15.0.6").
bool is_software_renderer_name(std::string_view renderer);

// Nothing when it cannot be told (no GL driver answers). May load the GL
// driver: call it once, before any web view exists.
std::optional<bool> renders_in_software();

}  // namespace skd::platform
