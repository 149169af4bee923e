/*
 * Keeps the running call in a thread-local pointer; each `CallScope` saves the previous value and
 * restores it, so nested scopes must end in reverse order of creation.
 */
#include "platform/rest/CallContext.h"

namespace apit8::rest {

namespace {
thread_local CallContext* tCurrent = nullptr;
}

CallContext& CallContext::current() {
  if (!tCurrent) throw NoCallError();
  return *tCurrent;
}

CallContext* CallContext::currentOrNull() { return tCurrent; }

bool CallContext::currentClientGone() { return tCurrent && tCurrent->clientGone && tCurrent->clientGone(); }

CallScope::CallScope(CallContext& context) : previous_(tCurrent) { tCurrent = &context; }

CallScope::~CallScope() { tCurrent = previous_; }

}  // namespace apit8::rest
