#include "psd/layers/text/text_model.h"
bool standin::text_model::draw_anew(void*) { return true; }
