/* Memory floor: allocate a fresh n x n buffer of doubles, advise its pages
 * as huge pages and zero it. Returns the seconds taken by allocation,
 * advice and zeroing; the buffer is unmapped afterwards (not timed). */
#define _GNU_SOURCE
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

SEXP floor_hugepage_zero(SEXP n_)
{
    double n = asReal(n_);
    size_t bytes = (size_t) n * (size_t) n * sizeof(double);
    double start = now();
    void *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) error("mmap of %.0f bytes failed", (double) bytes);
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    memset(p, 0, bytes);
    double elapsed = now() - start;
    /* read one byte back so the memset cannot be dropped */
    volatile char sink = ((volatile char *) p)[bytes / 2];
    (void) sink;
    munmap(p, bytes);
    return ScalarReal(elapsed);
}

static const R_CallMethodDef calls[] = {
    {"floor_hugepage_zero", (DL_FUNC) &floor_hugepage_zero, 1},
    {NULL, NULL, 0}
};

void R_init_floor(DllInfo *info)
{
    R_registerRoutines(info, NULL, calls, NULL, NULL);
    R_useDynamicSymbols(info, FALSE);
}
