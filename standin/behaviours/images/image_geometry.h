// What the geometric members (image_geometry.cpp) lend the documents' geometry (psd/document_geometry.cpp):
// the planes of an object moved by an operation at their depth.
#pragma once

#include <cstdint>

#include "images/geometry_operation.h"
#include "standin/imaging/deep.h"
#include "standin/imaging/plane.h"

namespace standin::images {

// The planes of `obj` (of `width` x `height` pixels) under the operation, every sample moved at its depth: the
// rectangle `local` of them onto `to` (onto the whole new canvas where `canvas`; a rotation's cut to what it
// covers, `to` with it); false with a managed exception.
bool move_planes(void* obj, const geometry::Operation& op, imaging::DeepImage& planes, int32_t width, int32_t height,
                 const imaging::Rect& local, imaging::Rect& to, bool canvas);
// The whole of an object's pixels under the operation (onto its new canvas): its planes; false with a managed
// exception.
bool move_own(void* self, const geometry::Operation& op, int32_t width, int32_t height);

}  // namespace standin::images
