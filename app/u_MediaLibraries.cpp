// The player's and the thumbnailer's libraries, opened on a thread of their own; see
// u_MediaLibraries.h. Linked before the loader sees them, the two cost the program a tenth of a
// second before main, resolving the symbols of every codec library they bring, ahead of the
// server's first answer. Each function of theirs that the program calls is defined here with
// the libraries' own declaration (a mismatch does not compile) and calls its real self.
#include "app/u_MediaLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <libffmpegthumbnailer/videothumbnailerc.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mutex>
#include <thread>

namespace
{

struct TLibrary {
    const char *Name;
    std::once_flag Once;
    void *Handle = nullptr;
};

TLibrary Mpv{LUMBREL_MPV_SONAME, {}, nullptr};
TLibrary Thumbnailer{LUMBREL_THUMBNAILER_SONAME, {}, nullptr};

/// The library opened, by this call or the loading thread (waiting for it); null when it cannot
/// be opened, which is said once on standard error.
void *Opened(TLibrary &library)
{
    std::call_once(library.Once, [&library] {
        library.Handle = dlopen(library.Name, RTLD_LAZY | RTLD_LOCAL);
        if (!library.Handle)
            std::fprintf(stderr, "lumbrel: %s\n", dlerror());
    });
    return library.Handle;
}

/// `name` of `library`; null when the library is not there. Without a handle from the library's
/// create function no other function of it is called, so only those may find it missing.
void *Resolve(TLibrary &library, const char *name, bool required)
{
    void *handle = Opened(library);
    void *function = handle ? dlsym(handle, name) : nullptr;
    if (!function && required) {
        std::fprintf(stderr, "lumbrel: %s is missing from %s\n", name, library.Name);
        std::abort();
    }
    return function;
}

/// The loading thread, joined at exit: the program may end before the libraries are open.
struct TLoader {
    std::thread Thread;
    ~TLoader()
    {
        if (Thread.joinable())
            Thread.join();
    }
};
TLoader Loader;

} // namespace

void StartLoadingMediaLibraries()
{
    if (!Loader.Thread.joinable())
        Loader.Thread = std::thread([] {
            (void)Opened(Mpv);
            (void)Opened(Thumbnailer);
        });
}

// Defines `name` as a call of the real one, found on the first call.
#define LUMBREL_CALL(library, required, name, ...)                                                 \
    static const auto real = reinterpret_cast<decltype(&name)>(Resolve(library, #name, required)); \
    return real(__VA_ARGS__)

extern "C" {

mpv_handle *mpv_create(void)
{
    static const auto real =
        reinterpret_cast<decltype(&mpv_create)>(Resolve(Mpv, "mpv_create", false));
    return real ? real() : nullptr;
}
int mpv_initialize(mpv_handle *ctx)
{
    LUMBREL_CALL(Mpv, true, mpv_initialize, ctx);
}
void mpv_terminate_destroy(mpv_handle *ctx)
{
    LUMBREL_CALL(Mpv, true, mpv_terminate_destroy, ctx);
}
const char *mpv_error_string(int error)
{
    LUMBREL_CALL(Mpv, true, mpv_error_string, error);
}
int mpv_set_option_string(mpv_handle *ctx, const char *name, const char *data)
{
    LUMBREL_CALL(Mpv, true, mpv_set_option_string, ctx, name, data);
}
int mpv_command_async(mpv_handle *ctx, uint64_t reply_userdata, const char **args)
{
    LUMBREL_CALL(Mpv, true, mpv_command_async, ctx, reply_userdata, args);
}
int mpv_set_property_string(mpv_handle *ctx, const char *name, const char *data)
{
    LUMBREL_CALL(Mpv, true, mpv_set_property_string, ctx, name, data);
}
int mpv_set_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name,
                           mpv_format format, void *data)
{
    LUMBREL_CALL(Mpv, true, mpv_set_property_async, ctx, reply_userdata, name, format, data);
}
int mpv_get_property(mpv_handle *ctx, const char *name, mpv_format format, void *data)
{
    LUMBREL_CALL(Mpv, true, mpv_get_property, ctx, name, format, data);
}
int mpv_get_property_async(mpv_handle *ctx, uint64_t reply_userdata, const char *name,
                           mpv_format format)
{
    LUMBREL_CALL(Mpv, true, mpv_get_property_async, ctx, reply_userdata, name, format);
}
int mpv_observe_property(mpv_handle *mpv, uint64_t reply_userdata, const char *name,
                         mpv_format format)
{
    LUMBREL_CALL(Mpv, true, mpv_observe_property, mpv, reply_userdata, name, format);
}
mpv_event *mpv_wait_event(mpv_handle *ctx, double timeout)
{
    LUMBREL_CALL(Mpv, true, mpv_wait_event, ctx, timeout);
}
void mpv_set_wakeup_callback(mpv_handle *ctx, void (*cb)(void *d), void *d)
{
    LUMBREL_CALL(Mpv, true, mpv_set_wakeup_callback, ctx, cb, d);
}
int mpv_render_context_create(mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params)
{
    LUMBREL_CALL(Mpv, true, mpv_render_context_create, res, mpv, params);
}
void mpv_render_context_free(mpv_render_context *ctx)
{
    LUMBREL_CALL(Mpv, true, mpv_render_context_free, ctx);
}
int mpv_render_context_render(mpv_render_context *ctx, mpv_render_param *params)
{
    LUMBREL_CALL(Mpv, true, mpv_render_context_render, ctx, params);
}
void mpv_render_context_set_update_callback(mpv_render_context *ctx, mpv_render_update_fn callback,
                                            void *callback_ctx)
{
    LUMBREL_CALL(Mpv, true, mpv_render_context_set_update_callback, ctx, callback, callback_ctx);
}
uint64_t mpv_render_context_update(mpv_render_context *ctx)
{
    LUMBREL_CALL(Mpv, true, mpv_render_context_update, ctx);
}

video_thumbnailer *video_thumbnailer_create(void)
{
    static const auto real = reinterpret_cast<decltype(&video_thumbnailer_create)>(
        Resolve(Thumbnailer, "video_thumbnailer_create", false));
    return real ? real() : nullptr;
}
void video_thumbnailer_destroy(video_thumbnailer *thumbnailer)
{
    LUMBREL_CALL(Thumbnailer, true, video_thumbnailer_destroy, thumbnailer);
}
image_data *video_thumbnailer_create_image_data(void)
{
    LUMBREL_CALL(Thumbnailer, true, video_thumbnailer_create_image_data);
}
void video_thumbnailer_destroy_image_data(image_data *data)
{
    LUMBREL_CALL(Thumbnailer, true, video_thumbnailer_destroy_image_data, data);
}
int video_thumbnailer_generate_thumbnail_to_buffer(video_thumbnailer *thumbnailer,
                                                   const char *movie_filename,
                                                   image_data *generated_image_data)
{
    LUMBREL_CALL(Thumbnailer, true, video_thumbnailer_generate_thumbnail_to_buffer, thumbnailer,
                 movie_filename, generated_image_data);
}
void video_thumbnailer_set_log_callback(video_thumbnailer *thumbnailer, thumbnailer_log_callback cb)
{
    LUMBREL_CALL(Thumbnailer, true, video_thumbnailer_set_log_callback, thumbnailer, cb);
}
int video_thumbnailer_set_size(video_thumbnailer *thumbnailer, int width, int height)
{
    LUMBREL_CALL(Thumbnailer, true, video_thumbnailer_set_size, thumbnailer, width, height);
}

} // extern "C"
