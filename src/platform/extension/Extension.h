/* The extension interface between the web server (apit8-host) and a module library.
 *
 * The host loads the library, calls GetExtensionVersion once, then HttpExtensionProc once per request
 * (from many threads at a time), and TerminateExtension once before it unloads the library. Every
 * request is described by an extension control block; the module reads the request and writes the
 * answer through the block's callbacks, which are valid only during that HttpExtensionProc call. */
#ifndef APIT8_EXTENSION_H
#define APIT8_EXTENSION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APIT8_EXTENSION_ABI 1

typedef struct apit8_extension_version {
  unsigned abi;          /* written by the module: APIT8_EXTENSION_ABI */
  char description[128]; /* written by the module */
} apit8_extension_version;

typedef struct apit8_ecb {
  unsigned size; /* sizeof(apit8_ecb) as the host knows it */
  void* host;    /* the host's request context, passed back to every callback */

  const char* method;      /* "GET", "POST", ... */
  const char* path;        /* below the host's base path, starting with "/", still percent-encoded */
  const char* query;       /* raw query string without "?", "" when none */
  const char* remote_addr; /* peer address */
  const char* body;        /* request body (may hold NUL bytes) */
  size_t body_length;

  /* The value of a request header (name without regard to case), or NULL when absent; several
   * lines of that name come as one value, joined with ", " in order. The returned text is valid
   * until the end of the call. */
  const char* (*get_header)(void* host, const char* name);

  /* The answer. set_status may be called more than once; the last call counts. add_header adds one
   * header line; write_body appends bytes. Nothing is sent before HttpExtensionProc returns. */
  void (*set_status)(void* host, int status, const char* reason);
  void (*add_header)(void* host, const char* name, const char* value);
  void (*write_body)(void* host, const void* data, size_t length);

  /* Non-zero when the client has closed its connection (or it broke) while the call runs, so that
   * a call that waits for something may stop. A host that does not know it leaves it NULL (and an
   * older host's block ends before it: look at size). */
  int (*client_gone)(void* host);
} apit8_ecb;

/* Return values of HttpExtensionProc. */
#define APIT8_STATUS_SUCCESS 1
#define APIT8_STATUS_ERROR 4

typedef int (*apit8_get_extension_version_fn)(apit8_extension_version* version);
typedef int (*apit8_http_extension_proc_fn)(apit8_ecb* ecb);
typedef int (*apit8_terminate_extension_fn)(unsigned flags);

/* Optional: "SettingsList", the settings the module reads, as a text table (UTF-8) that stays valid
 * while the library is loaded. The host prints it for `--settings`; it needs no other entry point. */
typedef const char* (*apit8_settings_list_fn)(void);

/* Optional: "HttpExtensionAnswersAtOnce". Non-zero when the module answers a request with this
 * method and path (as in the control block) from memory alone: no database, file or outside call,
 * nothing that may wait. The host may then call HttpExtensionProc for it on the thread that read
 * the request instead of handing it to a worker. Called from many threads at a time. */
typedef int (*apit8_answers_at_once_fn)(const char* method, const char* path);

/* Optional: "HttpExtensionAdmit". Asked on the thread that read a request, before the request takes
 * a worker, whether the module lets it through to HttpExtensionProc; it never waits. It returns
 *   APIT8_ADMIT_CALL      the request goes to HttpExtensionProc as usual;
 *   APIT8_ADMIT_ANSWERED  the module wrote the answer through the block's writers: the host sends it
 *                         after *hold_ms milliseconds, holding no thread meanwhile, and does not call
 *                         HttpExtensionProc for it;
 *   APIT8_ADMIT_PENDING   the module decides later, on a thread of its own, and then calls
 *                         done(token, verdict, hold_ms) once with one of the two above (an answer
 *                         written before). Until then the block's writers stay valid; get_header,
 *                         the texts and the body only during this call.
 * The module calls done for every pending request before TerminateExtension returns. Called from
 * many threads at a time. */
#define APIT8_ADMIT_CALL 0
#define APIT8_ADMIT_ANSWERED 1
#define APIT8_ADMIT_PENDING 2
typedef void (*apit8_admit_done_fn)(void* token, int verdict, unsigned hold_ms);
typedef int (*apit8_admit_fn)(apit8_ecb* ecb, apit8_admit_done_fn done, void* token, unsigned* hold_ms);

#ifdef __cplusplus
}
#endif

#endif
