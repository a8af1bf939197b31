#pragma once
// Placeholder: the media probe (TCustomAVProbe / TAVProbe) lands here.
#include "FFBaseComponent.h"
class TAVProbe : public TFFBaseComponent {};
