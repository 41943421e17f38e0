# shellcheck shell=bash
# The option checks the tools/ scripts share; sourced, never run. Messages name the script
# as it is called from the top of the tree ("tools/demo: ...") and exit 2, as for a usage
# error.

options_tool="tools/${0##*/}"

# The value of option $1, which the caller shifts past; says so when it is missing.
need_value() {
  [[ $# -ge 2 && -n $2 ]] || { echo "$options_tool: $1 needs a value" >&2; exit 2; }
}

# Option $1's value $2 is a whole number above 0.
whole_number() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] ||
    { echo "$options_tool: $1 wants a whole number above 0, not '$2'" >&2; exit 2; }
}
