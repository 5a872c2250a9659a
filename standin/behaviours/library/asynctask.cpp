// What the stand-in's asynchronous tasks do: a task runs synchronously on the caller's thread when started,
// reports its progress as a new progress record (100 percent when done) and keeps a text result; a
// cancelled task does not run; a task state keeps the progress reported to it.
#include <standin/generated.h>
#include <behaviour/asynctask.h>
#include <standin/python_side.h>

using namespace standin;
using standin::py::Value;

namespace {

// A new progress record of the percentage and the time taken, kept by the task (or state) behind `self`.
void report(void* self, int32_t percentage, int64_t ticks) {
    Value* slot = gen::property(self, "Progress");
    if (slot == nullptr) return;
    void* made = gen::new_instance(runtime_name::AsyncTaskProgress);
    if (Value* p = gen::property(made, "ProgressPercentage")) *p = gen::of_int(percentage);
    if (Value* d = gen::property(made, "Duration")) *d = gen::of_timespan(ticks);
    *slot = gen::of_handle(made);
    free_handle(made);
}

bool flag(void* self, const char* name) {
    Value* v = gen::property(self, name);
    return v != nullptr && v->tag != Value::Tag::Null && v->i != 0;
}

}  // namespace

void behaviour::IAsyncTask__RunAsync(void* self) {
    if (gen::property(self, "IsBusy") == nullptr || flag(self, "IsCanceled")) return;
    report(self, 0, 0);
    report(self, 100, 0);
    Value result;
    result.tag = Value::Tag::String;
    result.text = to_u16("completed");
    if (Value* r = gen::property(self, "Result")) *r = result;
    if (Value* busy = gen::property(self, "IsBusy")) *busy = gen::of_int(0);
}

void behaviour::IAsyncTask__Cancel(void* self) {
    if (Value* v = gen::property(self, "IsCanceled")) *v = gen::of_int(1);
}

void behaviour::IAsyncTask__Abort(void* self) {
    if (Value* v = gen::property(self, "IsFaulted")) *v = gen::of_int(1);
    if (Value* v = gen::property(self, "IsCanceled")) *v = gen::of_int(1);
}

void behaviour::IAsyncTaskState__SetProgress(void* self, int32_t percentage) { report(self, percentage, 0); }
