/* A stand-in for the scaling library that exports only its first entry
   point, sws_getContext: binding it must fail on the second one. */
void *sws_getContext(void) {
  return 0;
}
