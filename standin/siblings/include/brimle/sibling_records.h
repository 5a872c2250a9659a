// Value records of the drawing sibling's value types, exchanged by address with the managed side.
#pragma once

#include <stdint.h>

typedef struct PySiblingPointF { float x, y; } PySiblingPointF;
typedef struct PySiblingRectangle { int32_t x, y, width, height; } PySiblingRectangle;
typedef struct PySiblingRectangleF { float x, y, width, height; } PySiblingRectangleF;
typedef struct PySiblingColor { uint32_t argb; int32_t known; int32_t state; } PySiblingColor;
