/* A frame hook module with only the "Process" entry point: usable without
 * arguments, refused with arguments (nothing could take them). */
#include "video/FrameHookApi.h"

void Process(void *ctx, TFrameHookPicture *pict, int pix_fmt, int width, int height, int64_t pts) {
  (void)ctx;
  (void)pix_fmt;
  (void)width;
  (void)height;
  (void)pts;
  pict->data[0][0] = 0xAB;
}
