/*
 * Finds out what draws OpenGL ES on the default display and decides from that name whether
 * compositing should use GL. display_gl_renderer loads EGL and GLES at run time, makes a
 * throw-away context on a tiny off-screen surface, reads the renderer string and takes everything
 * down again. accelerated_compositing touches no library: it weighs the variable's value first and
 * the renderer name second.
 */
#include "shell/gtk/gl_renderer.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

#include <cstdint>

namespace marvolt::shell::gtk {

namespace {

// The few EGL and GLES names this needs, as the Khronos headers define them (the headers are
// not needed for that).
using EGLDisplay = void*;
using EGLConfig = void*;
using EGLContext = void*;
using EGLSurface = void*;
using EGLint = std::int32_t;
using EGLBoolean = unsigned int;
// Attribute lists are made of name and value pairs, and kNone must end each one, as EGL reads up
// to it.
constexpr EGLint kNone = 0x3038, kRenderableType = 0x3040, kSurfaceType = 0x3033, kPbufferBit = 0x0001,
                 kOpenGlEs2Bit = 0x0004, kWidth = 0x3057, kHeight = 0x3056, kClientVersion = 0x3098;
constexpr unsigned int kOpenGlEsApi = 0x30A0;
constexpr unsigned int kGlRenderer = 0x1F01;

// Owns one dlopen handle. Functions obtained through get may be called only while the object
// lives, and copying is off because two owners would close the same handle twice.
struct Library {
  explicit Library(const char* name) : handle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle) dlclose(handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  template <class F>
  F get(const char* name) const {
    // A library that did not load gives null for each name, so the caller needs a single check of
    // the functions and none of the handles.
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
  void* handle;
};

}  // namespace

std::optional<std::string> display_gl_renderer() {
  Library egl("libEGL.so.1");
  Library gles("libGLESv2.so.2");
  auto get_display = egl.get<EGLDisplay (*)(void*)>("eglGetDisplay");
  auto initialize = egl.get<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>("eglInitialize");
  auto terminate = egl.get<EGLBoolean (*)(EGLDisplay)>("eglTerminate");
  auto bind_api = egl.get<EGLBoolean (*)(unsigned int)>("eglBindAPI");
  auto choose_config = egl.get<EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)>("eglChooseConfig");
  auto create_context = egl.get<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>("eglCreateContext");
  auto destroy_context = egl.get<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext");
  auto create_pbuffer = egl.get<EGLSurface (*)(EGLDisplay, EGLConfig, const EGLint*)>("eglCreatePbufferSurface");
  auto destroy_surface = egl.get<EGLBoolean (*)(EGLDisplay, EGLSurface)>("eglDestroySurface");
  auto make_current = egl.get<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext)>("eglMakeCurrent");
  auto get_string = gles.get<const unsigned char* (*)(unsigned int)>("glGetString");
  if (!get_display || !initialize || !terminate || !bind_api || !choose_config || !create_context || !destroy_context ||
      !create_pbuffer || !destroy_surface || !make_current || !get_string) {
    return std::nullopt;
  }
  // The display the web view's processes use: the one of DISPLAY (or the platform's default).
  EGLDisplay display = get_display(nullptr);
  if (!display || !initialize(display, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> name;
  const EGLint config_attributes[] = {kRenderableType, kOpenGlEs2Bit, kSurfaceType, kPbufferBit, kNone};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // eglChooseConfig can succeed and still match nothing, hence the separate test of the count.
  if (bind_api(kOpenGlEsApi) && choose_config(display, config_attributes, &config, 1, &configs) && configs > 0) {
    const EGLint context_attributes[] = {kClientVersion, 2, kNone};
    const EGLint surface_attributes[] = {kWidth, 1, kHeight, 1, kNone};
    EGLContext context = create_context(display, config, nullptr, context_attributes);
    EGLSurface surface = context ? create_pbuffer(display, config, surface_attributes) : nullptr;
    // glGetString answers only for a context that is current on the calling thread.
    if (context && surface && make_current(display, surface, surface, context)) {
      // The text belongs to the GL library, so it is copied before the context goes and the
      // libraries are closed.
      if (const unsigned char* text = get_string(kGlRenderer)) name = std::string(reinterpret_cast<const char*>(text));
      // Released before the destroy calls, since EGL puts off destroying a surface or context that
      // is still current.
      make_current(display, nullptr, nullptr, nullptr);
    }
    if (surface) destroy_surface(display, surface);
    if (context) destroy_context(display, context);
  }
  // Reached on each path after a successful initialize, also when no config, context or surface
  // was had; the name is then empty.
  terminate(display);
  return name;
}

bool accelerated_compositing(std::optional<std::string_view> disable_gpu, std::string_view gl_renderer) {
  // Only these exact spellings count: "True" or "yes" falls through to the renderer name.
  if (disable_gpu == "1" || disable_gpu == "true" || disable_gpu == "TRUE") return false;
  if (disable_gpu == "0" || disable_gpu == "false" || disable_gpu == "FALSE") return true;
  std::string lower(gl_renderer);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view software : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer"}) {
    if (lower.find(software) != std::string::npos) return false;
  }
  // An empty name means that no renderer was found, which counts as having no hardware GPU.
  return !lower.empty();
}

}  // namespace marvolt::shell::gtk
