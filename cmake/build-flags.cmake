# Flags of every native target, for the program the package ships.
#
# Debug information (-g changes no instruction): the package strips the
# program and keeps the symbols in its -dbgsym package (debian/).
#
# Hardening where it costs nothing measurable, as Debian builds its packages:
# the C library's checked string and memory functions where the compiler
# knows a buffer's size (they need optimisation), a canary
# in each frame that holds an array or takes a local's address, and the
# dynamic relocations read-only once the loader has applied them. Not under
# the sanitizers, which check more and bring their own versions of those
# functions.
#
# Measured with callgrind, the launcher's own instructions for
# `start /b /wait /unix /bin/true` (the child not counted; 2026-12-21, GCC
# 12.2, Debian 12): 202,129 without these flags, 204,401 with them (+1.1 %,
# most of it the lazy binding of the checked functions); wall time the same
# (medians of 400 paired runs: 2,710 and 2,713 us, load 17).
#
# Not -z now: it binds every symbol at start-up instead of the few a start
# calls, 241,076 instructions (+36,675, +18 %) for a run that binds a handful;
# in wall time that was within the noise here. What it guards, a GOT
# overwritten through a memory error, matters for programs that run with
# other rights than their caller's or read a network; start runs with its
# user's rights on its user's command line, and Debian's defaults leave it
# off for the same reason. (lintian reports it only as information.)
add_compile_options(-g)
if(KIVO_SANITIZE OR KIVO_FUZZ)
  return()
endif()
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  -fstack-protector-strong)
add_link_options(-Wl,-z,relro)
