// A text layer's text data as type data: the values of a portion's style and paragraph put into their
// objects from the type data a block holds, and the type data the portions make now, from which the save
// writes the block and the layer is drawn.
#pragma once

#include "standin/imaging/warp.h"
#include "standin/psdfile/text_data.h"

namespace standin::text_model {

// The layer properties a portion keeps the run it was read from in (no managed member names them).
constexpr char kStyleSource[] = "(style run)";
constexpr char kParagraphSource[] = "(paragraph run)";
// The paragraph property set where the user set its justification (a justified kind reads as its last
// line's side, and setting that side makes the paragraph plain aligned to it).
constexpr char kJustificationSet[] = "(justification set)";

// Whether a font size is one text is drawn at (positive and finite); else false with ArgumentException.
bool font_size_taken(double size);

// Puts the values into a style or paragraph object (the font's name from the font set).
void put_style(void* style, const psdfile::StyleValues& v, const psdfile::TypeData& data);
void put_paragraph(void* paragraph, const psdfile::ParagraphValues& v);
// The values of a style or paragraph object over `v` (a value the object holds none of keeps v's); a font
// name the font set lacks is added to `data`'s.
void get_style(void* style, psdfile::StyleValues& v, psdfile::TypeData& data);
void get_paragraph(void* paragraph, psdfile::ParagraphValues& v);

// The text layer's text data object (a new handle; made now when it never was), null with a managed
// exception.
void* text_data(void* layer);

// The type data the layer's portions make now, from `was` (the block's as read, or a new block's): their
// joined text (the closing return kept), a style run a portion with text, a paragraph run a paragraph (its
// values those of the portion it starts in where the user changed them, else its own as read), the place
// update_text gave, the transform and box given to the layer. The text data is made where it never was;
// false where it cannot be (a managed exception pending).
bool current(void* layer, const psdfile::TypeData& was, psdfile::TypeData& now);

}  // namespace standin::text_model

namespace standin::text_model {

// Draws the text layer anew from the type data its portions make now (text_draw.cpp): its pixels, and its
// bounds around the ink; false with a managed exception (the layer unchanged). Unless `always`, a loaded
// layer never drawn whose type data are the block's keeps the file's pixels.
bool draw_anew(void* layer, bool always = true);

// The warp a block's type data draw through (style none where it is not warped): its style, bend,
// distortions and orientation, over the text's own bounds as it is laid out (a custom mesh over the bounds
// its block gives), the mesh at rest over them for a style.
bool block_warp(const psdfile::TypeData& data, imaging::WarpSpec& out);

// A layer made here: the rectangle it was made over (left, top, right, bottom), which its type tool block
// is written from, as it stood before the layer was first drawn (its bounds since are its ink's).
void made_rectangle(void* layer, int32_t out[4]);

// How far the transform's origin of a made layer's type data moves on the canvas for the text to stand where
// the layer draws it (its first line below its place) once the data are read as a loaded layer's (point
// text's first baseline at the origin); none for an empty text.
void made_origin(const psdfile::TypeData& data, double out[2]);

// Whether the layer's pixels are its drawing of `now` moved by (dx, dy) (what it was last drawn from).
bool drawn_from(void* layer, const psdfile::TypeData& now, double dx, double dy);
// Records the layer's pixels as its drawing of `now` where it stands (a geometric operation carried both).
void set_drawn_from(void* layer, const psdfile::TypeData& now);
// Keeps a made layer's rectangle as it stands now (made_rectangle()), where it was never drawn: its size is
// the text's bounds, which its pixels' bounds no longer give once an operation resampled them.
void keep_made_rectangle(void* layer);

}  // namespace standin::text_model
