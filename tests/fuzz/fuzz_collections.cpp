// Fuzz target: random sequences of operations on the collections the module hands out (managed lists, array
// lists and arrays of any value, a pixel array, a generic list of managed objects), driven by the input's
// bytes, with values whose Python code changes the collections while an operation runs: a held item's
// __del__, an int whose __class__ the conversion consults, an __index__, a sequence whose __len__ lies, a
// generator. A Python exception is an answer, except SystemError (an error the module left unexplained or
// pending); a crash, a sanitizer report, a collection whose length and items disagree, or a handle left when
// an input's collections are gone is a finding.
#include "python_driver.h"

namespace {

// Runs each input through a Python driver; the two C++ entry points below only start it and pass
// the bytes on. run() notes the live handle count, makes one collection of each of the five kinds
// and takes up to 48 steps. A step reads the collection, the operation and its arguments from
// successive input bytes, and check() then compares each collection's length with its items. When
// the bytes run out, byte() raises Done, which ends the run early. close() then empties the
// collections, and after a garbage collection the handle count must be back where it began.
const char kDriver[] = R"PY(
import enum, gc, uuid, weakref
import brimle.psd as psd
import brimle_standin_probe as probe

RECT = psd.Rectangle(0, 0, 8, 1)
DOC = psd.fileformats.psd.PsdImage(8, 1)
SolidGradient = psd.fileformats.psd.layers.gradient.SolidGradient
LIMIT = 600       # items a collection may reach before it is cleared
STEPS = 48        # operations per input at the most
NESTED = 64       # operations run from callbacks per input at the most

class Done(Exception):
    pass

class Enum(enum.EnumType):
    pass

class Run:
    def __init__(self, data):
        self.data, self.at, self.depth, self.cols, self.closing = data, 0, 0, [], False
        self.nested = NESTED  # a callback may run again and again (each time a conversion consults it)

    def byte(self):
        if self.at >= len(self.data):
            raise Done
        self.at += 1
        return self.data[self.at - 1]

    def pick(self, n):
        return self.byte() % n

    # ---- the collections ----

    def make(self, kind):
        if kind == 0:
            hid = probe.call("Brimle.Kovrin.Testing.Collections", "Make", [1, "a", None], None, 0)
            return probe.entry("olist.write_ilist", hid)[0]
        if kind in (1, 2):
            maker = "MakeArrayList" if kind == 1 else "MakeArray"
            hid = probe.call("Brimle.Kovrin.Testing.Arrays", maker, [0, 1, 2])
            return probe.entry("olist.write_arrlist" if kind == 1 else "olist.write_array", hid)[0]
        if kind == 3:
            return DOC.load_argb_32_pixels(RECT)
        return SolidGradient.generate_lfx_2_resource_nodes()

    def col(self):
        return self.cols[self.pick(len(self.cols))]

    # ---- values whose Python code runs while an operation converts or releases them ----

    def action(self):
        """A closure that runs one more operation (depth-limited), its errors swallowed: it runs inside a
        __del__, a property or __index__, where an error would only be printed. It reaches the run through a
        weak reference: a cycle through a managed collection is one the collector cannot see."""
        at, ref = self.at, weakref.ref(self)
        def run():
            self = ref()
            if self is None or self.closing or self.depth >= 2 or self.nested <= 0:
                return
            self.depth += 1
            self.nested -= 1
            saved, self.at = self.at, at
            try:
                self.step()
            except Done:
                pass
            except SystemError:
                raise
            except Exception:
                pass
            finally:
                self.at, self.depth = saved, self.depth - 1
        self.at += 4
        return run

    def value(self):
        kind = self.pick(12)
        if kind == 0: return self.byte() - 128
        if kind == 1: return (1, -1)[self.byte() & 1] * 2 ** (self.byte() % 70)
        if kind == 2: return "s%d" % self.byte()
        if kind == 3: return None
        if kind == 4:
            act = self.action()
            class Drop:
                def __del__(self):
                    act()
            return [Drop()]
        if kind == 5: return (self.byte(), None)
        if kind == 6:
            act = self.action()
            class Evil(int):
                __class__ = property(lambda s: (act(), Enum)[1])
            return Evil(self.byte())
        if kind == 7: return self.col()
        if kind == 8: return uuid.UUID(int=self.byte())
        if kind == 9: return self.byte() / 7
        if kind == 10:
            c = self.col()
            return c[self.byte() % len(c)] if len(c) else True
        return True

    def index(self):
        i = self.byte() - 128 if self.pick(2) else self.pick(8)
        if self.pick(8) == 0:
            act = self.action()
            class Index:
                def __index__(s):
                    act()
                    return i
            return Index()
        return i

    def source(self, n=None):
        n = self.pick(6) if n is None else n
        kind = self.pick(6)
        items = [self.value() for _ in range(n)]
        if kind == 0: return items
        if kind == 1: return tuple(items)
        if kind == 2: return self.col()
        if kind == 3: return (x for x in items)
        if kind == 4:
            act, lie = self.action(), self.pick(3)
            class Lying:
                def __len__(s):
                    act()
                    return max(0, len(items) + lie - 1)
                def __getitem__(s, k):
                    return items[k]
            return Lying()
        return items * 2

    def slice(self):
        steps = (None, 1, 2, -1, -2, 3)
        return slice(self.index() if self.pick(2) else None, self.index() if self.pick(2) else None,
                     steps[self.pick(len(steps))])

    # ---- one operation ----

    def step(self):
        c, op = self.col(), self.pick(26)
        if op == 0: len(c)
        elif op == 1: c[self.index()]
        elif op == 2: c[self.index()] = self.value()
        elif op == 3: del c[self.index()]
        elif op == 4: c[self.slice()]
        elif op == 5:
            s = self.slice()
            c[s] = self.source(len(range(*s.indices(len(c)))) if self.pick(4) else None)
        elif op == 6: del c[self.slice()]
        elif op == 7: c.append(self.value())
        elif op == 8: c.insert(self.index(), self.value())
        elif op == 9: c.extend(self.source())
        elif op == 10: c.pop(*([self.index()] if self.pick(2) else []))
        elif op == 11: c.remove(self.value())
        elif op == 12: c.index(self.value(), *([self.index()] * self.pick(3)))
        elif op == 13: c.count(self.value())
        elif op == 14: self.value() in c
        elif op == 15: c.clear()
        elif op == 16: c.sort(reverse=bool(self.pick(2)))
        elif op == 17: c.reverse()
        elif op == 18: c += self.source()
        elif op == 19: c *= self.pick(4) - 1
        elif op == 20: c + self.source()
        elif op == 21: c * (self.pick(4) - 1)
        elif op == 22:
            for k, _ in enumerate(c):
                if k == 1: self.action()()
                if k > LIMIT: break
        elif op == 23: c.copy()
        elif op == 24: self.cols.append(self.make(self.pick(5)))
        else: gc.collect()
        if len(c) > LIMIT:
            c.clear()

    def close(self):
        """Empties the collections and lets them go: one held inside another is a cycle through managed
        objects, which the collector cannot see."""
        self.closing = True
        for c in self.cols:
            try:
                c.clear() if hasattr(c, "clear") else c.__setitem__(slice(None), [None] * len(c))
            except (TypeError, RuntimeError):
                pass
        self.cols = []

    def check(self):
        for c in self.cols:
            n = len(c)
            try:
                items = list(c)  # an item of a type with no wrapper reads as a TypeError
            except SystemError:
                raise
            except Exception:
                continue
            assert len(items) == n, "a collection's length and its items agree"

def run(data):
    gc.collect()
    base = probe.live_handles()
    r = Run(data)
    try:
        r.cols = [r.make(k) for k in range(5)]
        for _ in range(STEPS):
            try:
                r.step()
            except (Done, SystemError):
                raise
            except Exception:
                pass
            r.check()
    except Done:
        pass
    r.close()
    del r
    gc.collect()
    assert probe.live_handles() == base, "no handle is left when the collections are gone"
)PY";

}  // namespace

// libFuzzer calls this once, before the first input, so what the driver text makes at module level
// is shared by the inputs that follow. DOC is such an object: the pixel arrays of kind 3 are
// loaded from this one image. It exists before run() takes its base count, so a handle it holds is
// not mistaken for a leftover.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The name "run" has to match the function at the end of kDriver. That function collects
    // garbage before taking its base count and again after del r, because the classes made inside
    // value(), index() and source() sit in reference cycles that only the collector frees, and
    // their closures can keep items alive. Without the first collection, leftovers of one input
    // could go away during the next and make the two counts differ.
    fuzz_driver::start({BRIMLE_PROBE, BRIMLE_STAGE}, kDriver, "run");
    return 0;
}

// An input works as a small program: a choice is a byte modulo the number of options. The bytes 0,
// 7, 3 pick collection 0 (0 % 5), operation 7 (append) and value kind 3, so None is appended to
// the list made from [1, "a", None]; the next step finds no byte and Done ends the run. An empty
// input still makes and releases the five collections and compares the handle count. Reordering
// the branches of step() or value() changes what a saved input does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Callbacks re-enter step() in the middle of an operation. action() remembers its position and
    // skips four bytes; its closure replays from the remembered position and then restores the
    // outer one. Made at byte 10, it lets the outer step go on at 14 however often the callback
    // runs. Nesting stops at depth 2 and after 64 nested operations per input, and close() sets
    // closing first so that a __del__ fired by the clearing starts no further step.
    fuzz_driver::run(data, size, "only Python exceptions other than SystemError come out of collection operations");
    // A step's ordinary exceptions are swallowed inside the driver's run(), but check() is called
    // outside that inner try: its AssertionError is an Exception too and would be lost there.
    // Returning 0 tells libFuzzer that the input may join the corpus.
    return 0;
}
