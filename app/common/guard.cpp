#include "app/common/guard.h"

#include <windows.h>

#include "engine/core/glob.h"

namespace {

INIT_ONCE installOnce = INIT_ONCE_STATIC_INIT;
DWORD frameSlot = TLS_OUT_OF_INDEXES;
uintptr_t imageStart = 0;
uintptr_t imageEnd = 0;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

GuardFrame* innermostFrame() {
  return static_cast<GuardFrame*>(TlsGetValue(frameSlot));
}

// The head of the 32-bit registration chain is the first word of the thread block at fs:0.
void* currentSehChain() {
#if defined(__i386__)
  void* chain;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(chain));
  return chain;
#else
  return nullptr;  // 64-bit code unwinds by tables, not by a registration chain
#endif
}

void restoreSehChain(void* chain) {
#if defined(__i386__)
  __asm__ volatile("movl %0, %%fs:0" : : "r"(chain) : "memory");
#else
  (void)chain;
#endif
}

// Processor faults a guard takes over. A stack overflow is not one of them: the reporting
// code could not run on the exhausted stack.
bool isGuardedFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      return true;
    default:
      return false;
  }
}

// Runs in place of the faulting code, on the faulting thread's stack below the abandoned
// frames: reports the fault, then resumes in the guard's own frame. It never returns.
[[noreturn]] void faultLanding() {
  GuardFrame* frame = innermostFrame();
  reportGuardedFault(frame->logName, frame->fatalAction);
  restoreSehChain(frame->sehChain);
  __builtin_longjmp(frame->resume, 1);
}

// Sends the faulting thread to faultLanding when it has a guard able to take the fault.
LONG redirectToLanding(EXCEPTION_POINTERS* info) {
  if (!isGuardedFault(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  GuardFrame* frame = innermostFrame();
  if (frame == nullptr || frame->handling) return EXCEPTION_CONTINUE_SEARCH;
  frame->handling = 1;

  CONTEXT* context = info->ContextRecord;
  // A fresh stack area below the fault, aligned as at a function's entry. Nothing is written
  // there now: the system's exception records still live in it until the thread resumes.
#if defined(__x86_64__)
  context->Rsp = ((context->Rsp - 512) & ~static_cast<DWORD64>(15)) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&faultLanding);
#elif defined(__i386__)
  context->Esp = ((context->Esp - 512) & ~static_cast<DWORD>(15)) - 4;
  context->Eip = reinterpret_cast<DWORD>(&faultLanding);
#else
#error "unsupported processor"
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

// First look at every exception: faults in the program's own code go to their guard here,
// before any handler of the program's frames. Faults inside system libraries are left to
// their own handlers; those that nobody handles reach lastChanceFilter.
LONG CALLBACK firstChanceHandler(EXCEPTION_POINTERS* info) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  if (address < imageStart || address >= imageEnd) return EXCEPTION_CONTINUE_SEARCH;
  return redirectToLanding(info);
}

LONG WINAPI lastChanceFilter(EXCEPTION_POINTERS* info) {
  if (redirectToLanding(info) == EXCEPTION_CONTINUE_EXECUTION) return EXCEPTION_CONTINUE_EXECUTION;
  return previousFilter != nullptr ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

BOOL CALLBACK install(PINIT_ONCE, PVOID, PVOID*) {
  frameSlot = TlsAlloc();
  if (frameSlot == TLS_OUT_OF_INDEXES) return FALSE;
  HMODULE image = GetModuleHandleA(nullptr);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      reinterpret_cast<const char*>(image) + dos->e_lfanew);
  imageStart = reinterpret_cast<uintptr_t>(image);
  imageEnd = imageStart + nt->OptionalHeader.SizeOfImage;
  AddVectoredExceptionHandler(1, firstChanceHandler);
  previousFilter = SetUnhandledExceptionFilter(lastChanceFilter);
  return TRUE;
}

}  // namespace

void enterGuard(GuardFrame* frame, const char* logName, FatalAction fatalAction) {
  frame->logName = logName;
  frame->fatalAction = fatalAction;
  frame->handling = 0;
  frame->sehChain = currentSehChain();
  frame->outer = nullptr;
  if (!InitOnceExecuteOnce(&installOnce, install, nullptr, nullptr)) return;
  frame->outer = innermostFrame();
  TlsSetValue(frameSlot, frame);
}

void leaveGuard(GuardFrame* frame) {
  if (frameSlot == TLS_OUT_OF_INDEXES) return;
  TlsSetValue(frameSlot, frame->outer);
}

void reportGuardedFault(const char* logName, FatalAction fatalAction) {
  releaseHeldLogMutexes();  // the fault may have stopped a log write of this thread
  logLine(LogLevel::Error, logName, "exception caught");
  if (fatalAction != nullptr) fatalAction();
}
