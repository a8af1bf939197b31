/* The interface of frame hook modules ("vhook"): shared objects that the
 * transcoder loads with dlopen and calls for every decoded video picture.
 * Plain C, so that modules can be written in C against this header alone.
 *
 * A module exports up to three functions with C linkage:
 *
 *   int  Configure(void **ctxp, int argc, char *argv[]);
 *       Optional (required when the hook is given arguments). argv[0] is the
 *       module's file name, argv[1..argc-1] its arguments; the strings live
 *       only for the call. The module may store a context pointer in *ctxp
 *       (it starts out NULL). Returns 0 on success, anything else refuses the
 *       hook.
 *
 *   void Process(void *ctx, TFrameHookPicture *pict, int pix_fmt, int width,
 *                int height, int64_t pts);
 *       Required. Called on the task's worker thread for every decoded
 *       picture, in the order the hooks were added; it may change the pixels
 *       in place (not the plane pointers or line sizes). pix_fmt is the
 *       libraries' pixel format number (enum AVPixelFormat of the libavutil
 *       the program runs with), pts the picture's time in microseconds.
 *
 *   void Release(void *ctx);
 *       Optional. Called once when the task releases its hooks.
 */
#ifndef VANTIC_FRAME_HOOK_API_H
#define VANTIC_FRAME_HOOK_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A picture as planes: data[i] points at the first row of plane i, rows of
 * plane i are linesize[i] bytes apart. Unused planes are NULL. */
typedef struct TFrameHookPicture {
  uint8_t *data[4];
  int linesize[4];
} TFrameHookPicture;

typedef int (*TFrameHookConfigureFunc)(void **ctxp, int argc, char *argv[]);
typedef void (*TFrameHookProcessFunc)(void *ctx, TFrameHookPicture *pict, int pix_fmt, int width, int height,
                                      int64_t pts);
typedef void (*TFrameHookReleaseFunc)(void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* VANTIC_FRAME_HOOK_API_H */
