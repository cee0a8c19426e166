# Sourced by the scripts that build with flags of their own: the lines of a
# Makevars file that set (OP "=") or extend (OP "+=") the flags of every C++
# standard R may compile with, so that none is left with R's own.
#   . tools/makevars.sh; cxx_flag_lines "+=" "-DMORVATEX_NO_SIMD" >Makevars
cxx_flag_lines() {
  local op=$1 value=$2 v
  for v in CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS; do echo "$v $op $value"; done
}
