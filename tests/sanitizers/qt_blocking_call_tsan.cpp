// Linked into the Qt tests and the dialog under ThreadSanitizer only. A blocking queued call
// orders the caller's work before the slot and the slot before the caller
// goes on, but Qt does it with futexes inside an uninstrumented library, so
// ThreadSanitizer sees neither edge and reports every hand-off to the GUI
// thread as a race. This tells it about exactly those two edges and nothing
// more: a race with any third thread is still reported.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <QObject>
#include <cstdio>
#include <cstdlib>

namespace {

using InvokeFn = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);

InvokeFn RealInvokeMethodImpl() {
  static const InvokeFn real = [] {
    void* symbol = dlsym(RTLD_NEXT,
                         "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBase"
                         "EN2Qt14ConnectionTypeEPv");
    if (!symbol) {
      std::fprintf(stderr, "qt_blocking_call_tsan: QMetaObject::invokeMethodImpl not found\n");
      std::abort();
    }
    return reinterpret_cast<InvokeFn>(symbol);
  }();
  return real;
}

// Runs the caller's slot between an acquire and a release of the caller's
// token, which lives on the blocked caller's stack.
class OrderedSlot : public QtPrivate::QSlotObjectBase {
 public:
  OrderedSlot(QtPrivate::QSlotObjectBase* inner, void* token)
      : QSlotObjectBase(&Impl), m_inner(inner), m_token(token) {}

 private:
  static void Impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret) {
    auto* self = static_cast<OrderedSlot*>(base);
    switch (which) {
      case Call:
        // The wrapper's own address carries the caller's release: its
        // fields were written by the caller and are not ours to read yet.
        __tsan_acquire(self);
        __tsan_acquire(self->m_token);
        self->m_inner->call(receiver, args);
        __tsan_release(self->m_token);
        break;
      case Destroy:
        // The last reference may go on either side; Qt drops it only after
        // the slot ran, while the caller still waits inside the real call.
        __tsan_acquire(self);
        __tsan_acquire(self->m_token);
        self->m_inner->destroyIfLastRef();
        delete self;
        break;
      case Compare:
        __tsan_acquire(self);
        *ret = self->m_inner->compare(args);
        break;
      default:
        break;
    }
  }

  QtPrivate::QSlotObjectBase* m_inner;
  void* m_token;
};

}  // namespace

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret) {
  if (type != Qt::BlockingQueuedConnection) return RealInvokeMethodImpl()(object, slot, type, ret);
  char token = 0;
  auto* ordered = new OrderedSlot(slot, &token);
  __tsan_release(ordered);
  __tsan_release(&token);
  const bool invoked = RealInvokeMethodImpl()(object, ordered, type, ret);
  __tsan_acquire(&token);
  return invoked;
}
