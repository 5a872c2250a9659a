// The area a pen's stroke covers, as polygons (drawing_stroke.h): the outline flattened into runs of
// points, cut into dashes, and each run made into the rings of its bands (the whole width, or each band of
// a compound pen), with joins, caps, and an inset pen's bands moved inside its closed runs.
#include "drawing/drawing_stroke.h"

#include <algorithm>
#include <string>


namespace standin::drawing {

namespace {

// A subpath flattened: its points without repeats, and whether it closes.
struct Run {
    std::vector<Pt> pts;
    bool closed = false;
};

bool same(Pt a, Pt b) { return a.x == b.x && a.y == b.y; }
Pt plus(Pt a, Pt b, double k) { return {a.x + b.x * k, a.y + b.y * k}; }
double dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
double cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }
Pt direction(Pt a, Pt b) {
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    return len > 0 ? Pt{dx / len, dy / len} : Pt{1, 0};
}
Pt normal(Pt t) { return {-t.y, t.x}; }

std::vector<Run> runs_of(const Outline& flat) {
    std::vector<Run> runs;
    size_t k = 0;
    for (Step s : flat.steps) {
        if (s == Step::Close) {
            if (!runs.empty()) runs.back().closed = true;
            continue;
        }
        Pt p = flat.pts[k++];
        if (s == Step::Move || runs.empty() || runs.back().closed) {
            // a line after a close starts at the closed run's first point, as cairo's next subpath does
            if (s == Step::Line && !runs.empty()) runs.push_back({{runs.back().pts.front()}, false});
            else runs.push_back({});
        }
        std::vector<Pt>& pts = runs.back().pts;
        if (pts.empty() || !same(pts.back(), p)) pts.push_back(p);
    }
    for (Run& r : runs)
        if (r.closed && r.pts.size() > 1 && same(r.pts.front(), r.pts.back())) r.pts.pop_back();
    return runs;
}

// Adds a point to a run unless it repeats the last one: a run's segments each have a direction.
void extend(Run& r, Pt p) {
    if (r.pts.empty() || !same(r.pts.back(), p)) r.pts.push_back(p);
}

// The runs cut into the dashes of the pattern: each run starts `offset` into it, a closed one is cut open.
std::vector<Run> dashed(const std::vector<Run>& runs, const std::vector<double>& dashes, double offset, size_t& budget) {
    std::vector<Run> out;
    double period = 0;
    for (double d : dashes) period += d;
    for (const Run& r : runs) {
        std::vector<Pt> pts = r.pts;
        if (r.closed && pts.size() > 1) pts.push_back(pts.front());
        size_t i = 0;
        double left = std::fmod(offset, period);
        if (left < 0) left += period;
        while (left >= dashes[i]) left -= dashes[i], i = (i + 1) % dashes.size();
        left = dashes[i] - left;  // what is left of dash or gap i
        bool on = i % 2 == 0;
        Run cur;
        if (on) cur.pts.push_back(pts.front());
        for (size_t k = 1; k < pts.size(); ++k) {
            Pt a = pts[k - 1], b = pts[k];
            double len = std::hypot(b.x - a.x, b.y - a.y), at = 0;
            while (len - at > left) {
                at += left;
                Pt p = plus(a, direction(a, b), at);
                if (on) {
                    extend(cur, p);
                    out.push_back(std::move(cur));
                    cur = Run();
                } else {
                    cur.pts = {p};
                }
                if (++budget > kMostStrokePoints) return out;
                on = !on, i = (i + 1) % dashes.size(), left = dashes[i];
            }
            left -= len - at;
            if (on) extend(cur, b);
        }
        if (on && !cur.pts.empty()) out.push_back(std::move(cur));
    }
    return out;
}

// Builds the rings of one band of a run: the band lies between the offsets `dl` and `dr` (dl >= dr) along
// each segment's normal. Each ring runs along the band's one side and back along its other, so that, by the
// winding rule, it covers the union of the segments' quadrilaterals and the joins on the outer side of each
// turn (the inner side passes through the vertex, which adds no area).
class Bands {
public:
    Bands(const LineStyle& s, double tolerance, size_t& budget) : s_(s), tolerance_(tolerance), budget_(budget) {}

    void run(const Run& r, double dl, double dr, bool caps) {
        const std::vector<Pt>& p = r.pts;
        if (p.size() < 2) return dot_of(r, caps);
        size_t n = p.size(), segs = r.closed ? n : n - 1;
        t_.resize(segs), n_.resize(segs), len_.resize(segs);
        for (size_t k = 0; k < segs; ++k) {
            Pt a = p[k], b = p[(k + 1) % n];
            t_[k] = direction(a, b), n_[k] = normal(t_[k]), len_[k] = std::hypot(b.x - a.x, b.y - a.y);
        }
        ring_.clear();
        if (r.closed) {
            for (size_t k = 0; k < segs; ++k) {
                add(plus(p[k], n_[k], dl)), add(plus(p[(k + 1) % n], n_[k], dl));
                join(p[(k + 1) % n], k, (k + 1) % segs, dl, true);
            }
            close_ring();
            for (size_t j = segs; j-- > 0;) {
                add(plus(p[(j + 1) % n], n_[j], dr)), add(plus(p[j], n_[j], dr));
                join(p[j], j, (j + segs - 1) % segs, dr, false);
            }
            close_ring();
            return;
        }
        add(plus(p[0], n_[0], dl));
        for (size_t k = 0; k < segs; ++k) {
            add(plus(p[k + 1], n_[k], dl));
            if (k + 1 < segs) join(p[k + 1], k, k + 1, dl, true);
        }
        if (caps) cap(p[n - 1], t_[segs - 1], n_[segs - 1], dl, dr);
        add(plus(p[n - 1], n_[segs - 1], dr));
        for (size_t j = segs; j-- > 0;) {
            add(plus(p[j], n_[j], dr));
            if (j > 0) join(p[j], j, j - 1, dr, false);
        }
        if (caps) cap(p[0], Pt{-t_[0].x, -t_[0].y}, n_[0], dr, dl);
        finish_ring();
    }

    Outline out;

private:
    void add(Pt q) {
        // past the budget nothing more is kept: the caller refuses the outline
        if (budget_ <= kMostStrokePoints && (ring_.empty() || !same(ring_.back(), q))) ring_.push_back(q), ++budget_;
    }
    // A half turn from the direction `a` that passes through the direction `through`.
    static double half_turn(Pt a, Pt through) { return dot(Pt{-a.y, a.x}, through) > 0 ? M_PI : -M_PI; }
    void finish_ring() {
        if (ring_.size() >= 3) add_lines(out, ring_, true);
        ring_.clear();
        cut_ = false;
    }
    // A closed run's ring, whose last join may have cut the corner its first point starts from.
    void close_ring() {
        if (cut_ && !ring_.empty()) ring_.front() = ring_.back();
        finish_ring();
    }
    // The points of the circle about `c` of radius `r` from the direction `a` turning by `sweep` radians
    // (positive towards the normal), both ends left out.
    void arc(Pt c, Pt a, double r, double sweep) {
        double step = r > tolerance_ ? 2 * std::acos(1 - tolerance_ / r) : M_PI / 2;
        step = std::max(step, 2 * M_PI / 1024);  // a round join of a pen beyond all reason keeps a bounded count
        int steps = int(std::ceil(std::fabs(sweep) / step));
        double a0 = std::atan2(a.y, a.x);
        for (int i = 1; i < steps; ++i) {
            double t = a0 + sweep * i / steps;
            add({c.x + r * std::cos(t), c.y + r * std::sin(t)});
        }
    }
    // The join at `v` from segment `from` to segment `to` (the order the ring runs in) at offset `d`: the
    // outer side of the turn gets the pen's join, the inner side passes through the vertex.
    // A line that turns right back has its join on the side of the normal.
    void join(Pt v, size_t from, size_t to, double d, bool forward) {
        Pt ta = t_[forward ? from : to], tb = t_[forward ? to : from];
        Pt na = n_[from], nb = n_[to];
        double turn = cross(ta, tb);
        bool back = turn == 0 && dot(ta, tb) < 0;
        cut_ = false;
        if (d == 0 || d * turn > 0 || (turn == 0 && (!back || d < 0))) {
            // The inner side: where both segments reach past the point their offset lines cross, the ring
            // cuts the corner there; else it passes through the vertex.
            double trim = std::fabs(d * turn) / (1 + dot(ta, tb));
            if (d != 0 && turn != 0 && !ring_.empty() && trim <= 0.5 * std::min(len_[from], len_[to])) {
                double k = d / (1 + dot(na, nb));
                ring_.back() = {v.x + (na.x + nb.x) * k, v.y + (na.y + nb.y) * k};
                cut_ = true;
                return;
            }
            if (d != 0 && !(turn == 0 && !back)) add(v);
            add(plus(v, nb, d));
            return;
        }
        if (s_.join == 2) {
            Pt a{na.x * d, na.y * d}, b{nb.x * d, nb.y * d};
            double sweep = back ? half_turn(a, ta) : std::atan2(cross(a, b), dot(a, b));
            arc(v, a, std::fabs(d), sweep);
        } else if (s_.join == 0 && s_.miter_limit * s_.miter_limit * (1 + dot(ta, tb)) >= 2) {
            double k = d / (1 + dot(na, nb));
            add({v.x + (na.x + nb.x) * k, v.y + (na.y + nb.y) * k});
        }
        add(plus(v, nb, d));
    }
    // The cap at the end `e` of a run, outwards along `t`, from the side at offset `from` along the end
    // segment's normal `n` to the side at `to`.
    void cap(Pt e, Pt t, Pt n, double from, double to) {
        double h = s_.width / 2;
        add(plus(e, n, from));
        if (s_.cap == 1) {
            add(plus(plus(e, n, from), t, h)), add(plus(plus(e, n, to), t, h));
        } else if (s_.cap == 2) {
            Pt a{n.x * from, n.y * from};
            arc(e, a, h, half_turn(a, t));
        } else if (s_.cap == 3) {  // its tip half the width out, on the line
            add(plus(plus(e, n, (from + to) / 2), t, h));
        }
    }
    // A run of one point: a dot for a round or square cap (the square along the axes), else nothing.
    void dot_of(const Run& r, bool caps) {
        if (!caps || r.pts.empty() || s_.cap == 0) return;
        Pt c = r.pts[0];
        double h = s_.width / 2;
        ring_.clear();
        if (s_.cap == 1) {
            add({c.x - h, c.y + h}), add({c.x + h, c.y + h}), add({c.x + h, c.y - h}), add({c.x - h, c.y - h});
        } else {
            add({c.x + h, c.y});
            arc(c, {1, 0}, h, -2 * M_PI);
        }
        finish_ring();
    }

    const LineStyle& s_;
    double tolerance_;
    size_t& budget_;
    std::vector<Pt> t_, n_, ring_;
    std::vector<double> len_;
    bool cut_ = false;  // the last join cut its corner
};

double signed_area(const std::vector<Pt>& p) {
    double a = 0;
    for (size_t k = 0; k < p.size(); ++k) a += cross(p[k], p[(k + 1) % p.size()]);
    return a / 2;
}

// Appends the flat outline's subpaths as closed polygons all running the way the rings do (a signed area
// of the sign `sign`), so that the winding rule unites them with the rings instead of cutting them out.
void append_oriented(Outline& out, const Outline& flat, double sign) {
    for (Run& r : runs_of(flat)) {
        if (r.pts.size() < 3) continue;
        if (signed_area(r.pts) * sign < 0) std::reverse(r.pts.begin(), r.pts.end());
        add_lines(out, r.pts, true);
    }
}

bool too_many() {
    raise("System.ArgumentException",
          ("The outline of the pen's stroke would take more than " + std::to_string(kMostStrokePoints) + " points.").c_str());
    return false;
}

}  // namespace

bool compound_ok(const std::vector<double>& f) {
    bool ok = f.size() >= 2 && f.size() % 2 == 0;
    for (size_t k = 0; ok && k < f.size(); ++k) ok = std::isfinite(f[k]) && f[k] >= 0 && f[k] <= 1 && (k == 0 || f[k] >= f[k - 1]);
    if (!ok)
        raise("System.ArgumentException", "A compound array holds an even number of fractions from 0 to 1, at least two, "
                                          "each no less than the one before. (Parameter 'value')");
    return ok;
}

bool stroke_area(void* pen, const Outline& o, const Affine& world, double tolerance, Outline& out) {
    out = Outline();
    LineStyle s;
    Affine to_pen;
    if (!line_style(pen, world, s) || !s.space.invert(to_pen)) return true;  // it paints nothing
    Outline d = o;
    d.transform(world);
    if (!d.finite()) return true;
    Outline flat = flattened(d, tolerance);
    flat.transform(to_pen);
    size_t budget = 0;
    std::vector<Run> runs = runs_of(flat);
    if (!s.dashes.empty()) runs = dashed(runs, s.dashes, s.dash_offset, budget);
    if (budget > kMostStrokePoints) return too_many();
    // The bands across the width, as offsets along the normal: the whole width, or each band of the
    // compound array (its fractions counted from the side against the normal).
    const double w = s.width, h = w / 2;
    std::vector<std::pair<double, double>> bands;
    if (s.bands.size() >= 2 && s.bands.size() % 2 == 0) {
        for (size_t k = 0; k + 1 < s.bands.size(); k += 2)
            if (s.bands[k + 1] > s.bands[k]) bands.push_back({(s.bands[k + 1] - 0.5) * w, (s.bands[k] - 0.5) * w});
    } else {
        bands.push_back({h, -h});
    }
    bool compound = s.bands.size() >= 2;
    Bands maker(s, tolerance / std::max(std::sqrt(std::fabs(s.space.m[0] * s.space.m[3] - s.space.m[1] * s.space.m[2])), 1e-9), budget);
    for (const Run& r : runs) {
        // an inset pen lies inside a closed run: on the side of the normal when the run turns that way
        double shift = 0;
        if (s.inset && r.closed && r.pts.size() >= 3) shift = signed_area(r.pts) > 0 ? h : -h;
        for (const auto& [dl, dr] : bands) maker.run(r, dl + shift, dr + shift, !compound && !r.closed);
        if (budget > kMostStrokePoints) break;
    }
    if (budget > kMostStrokePoints) return too_many();
    out = std::move(maker.out);
    out.transform(s.space);
    // the rings run with a negative signed area in the pen's space, the other way where it mirrors
    const double sign = s.space.m[0] * s.space.m[3] - s.space.m[1] * s.space.m[2] < 0 ? 1 : -1;
    // The caps drawn as shapes (for a compound pen every cap but a flat one: its bands end flat).
    Outline caps = pen_caps(pen, o, compound);
    if (!caps.empty()) {
        caps.transform(world);
        append_oriented(out, flattened(caps, tolerance), sign);
    }
    return true;
}

}  // namespace standin::drawing
