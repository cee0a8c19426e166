# The builds measured: the working tree (or a Morvatex already installed),
# and the baseline commit, both installed with the tree's own
# tools/dev-install.sh.

# Installs the source tree `tree` into `lib` with tree/tools/dev-install.sh
# (every commit since the baseline has it); stops with the log on failure.
install_tree <- function(tree, lib, what) {
  log <- tempfile("install-", fileext = ".log")
  say("installing %s into a temporary library ...", what)
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  script <- file.path(tree, "tools", "dev-install.sh")
  if (!file.exists(script)) stop(what, " has no tools/dev-install.sh", call. = FALSE)
  status <- system2("bash", c(shQuote(script), shQuote(lib)), stdout = log, stderr = log)
  if (status != 0L) {
    cat(readLines(log), sep = "\n")
    stop("installing ", what, " failed", call. = FALSE)
  }
  invisible(lib)
}

# The library to load Morvatex from, and a line saying what it holds.
package_build <- function(root, lib) {
  if (!is.null(lib)) return(list(lib = lib, measured = paste("the Morvatex installed in", lib)))
  head <- git(root, "rev-parse", "--short", "HEAD")[1]
  # Earlier result files are no part of the code measured.
  dirty <- length(git(root, "status", "--porcelain", "--untracked-files=no", "--", ".",
                      shQuote(":(exclude)bench/results"))) > 0L
  lib <- file.path(tempdir(), "lib")
  install_tree(root, lib, root)
  list(lib = lib, measured = paste0(head, if (isTRUE(dirty)) " with uncommitted changes" else ""))
}

# The code before worker threads, for the one-thread target.  Both builds
# are called Morvatex, so the baseline's shared library is loaded under
# another name and its entry points are called by symbol; its R wrappers
# are rebuilt here with the same names as the package's.  Returns NULL for
# no baseline, else list(sha, env) where env binds the five routines.
load_baseline <- function(root, ref, routine_names) {
  if (is.null(ref)) return(NULL)
  sha <- git(root, "rev-parse", "--short", paste0(ref, "^{commit}"))[1]
  if (is.na(sha)) stop("--baseline ", ref, " is no commit of ", root,
                       "; give a commit, or --baseline none", call. = FALSE)
  tree <- file.path(tempdir(), "baseline", "Morvatex")
  dir.create(tree, recursive = TRUE)
  status <- system(sprintf("git -C %s archive %s | tar -x -C %s", shQuote(root), sha, shQuote(tree)))
  if (status != 0L) stop("could not unpack commit ", sha, call. = FALSE)
  base_lib <- file.path(tempdir(), "baseline-lib")
  install_tree(tree, base_lib, sprintf("the baseline %s", sha))
  ext <- .Platform$dynlib.ext
  so <- file.path(tempdir(), paste0("MorvatexBaseline", ext))
  file.copy(file.path(base_lib, "Morvatex", "libs", paste0("Morvatex", ext)), so)
  dll <- dyn.load(so)
  env <- new.env()
  for (name in routine_names) {
    local({
      symbol <- getNativeSymbolInfo(paste0("_Morvatex_", name), dll)$address
      wrapper <- get(name, envir = asNamespace("Morvatex"))
      body(wrapper) <- as.call(c(quote(.Call), symbol, lapply(names(formals(wrapper)), as.name)))
      environment(wrapper) <- baseenv()
      assign(name, wrapper, envir = env)
    })
  }
  say("baseline %s loaded from %s", sha, so)
  list(sha = sha, env = env)
}

# A case's call run against the baseline: the same function, with the five
# routines' names bound to the baseline's wrappers.
with_baseline <- function(f, baseline) {
  environment(f) <- list2env(as.list(baseline$env), parent = environment(f))
  f
}

# The benchmark's C++ helpers (bench/lib/helpers.cpp, which uses the
# package's morvatex.h) and the plain forms (bench/plain.cpp), compiled into
# `env`.
compile_natives <- function(root, env) {
  old <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old),
          add = TRUE)
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(file.path(root, "src"))))
  say("compiling bench/lib/helpers.cpp and the plain forms (bench/plain.cpp) ...")
  Rcpp::sourceCpp(file.path(root, "bench", "lib", "helpers.cpp"), env = env,
                  cacheDir = file.path(tempdir(), "helpers"))
  Rcpp::sourceCpp(file.path(root, "bench", "plain.cpp"), env = env,
                  cacheDir = file.path(tempdir(), "plain"))
  invisible(env)
}
