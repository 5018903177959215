# The one command-line convention of the bash scripts, sourced by each before it does anything:
#
#   source "$(dirname "$0")/lib/args.sh"
#   args_parse "--keep --seed=" "$@"
#
# The first word lists the options: a flag (--keep sets opt_keep=1, else 0) or an option that
# takes a value (--seed= takes `--seed N` or `--seed=N` into opt_seed, else empty). Dashes inside
# a name become underscores. What is left, in order, is the array `operands`; `--` ends the
# options. -h or --help anywhere prints the script's header comment and exits 0; an option not
# listed, or one missing its value, is refused with the usage and exit 2.
#
# The header is the comment block under the shebang. Its "Usage:" paragraph (up to the next
# "#" line alone) is what a refusal prints; the whole header is the help, so it says what the
# script does, its arguments, its environment variables and its exit codes.

args_script="$0"
args_name="$(basename "$0")"

args_header() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$args_script"
}

args_usage() {
  args_header | awk '/^Usage:/ { on = 1; next } on && /^$/ { exit } on { print }'
}

# A wrong invocation: says why, shows the usage, exits 2.
args_fail() {
  {
    echo "$args_name: $*"
    echo "usage:"
    args_usage
    echo "(scripts/$args_name --help says more)"
  } >&2
  exit 2
}

# A name or file given on the command line that is not there: says which, exits 2.
args_missing() {
  echo "$args_name: $*" >&2
  exit 2
}

args_parse() {
  local known=" $1 " a name value
  shift
  for a in $known; do
    name="${a#--}"
    name="${name%=}"
    name="${name//-/_}"
    if [[ "$a" == *= ]]; then
      printf -v "opt_$name" '%s' ""
    else
      printf -v "opt_$name" '%s' 0
    fi
  done
  for a in "$@"; do
    [ "$a" = -- ] && break
    if [ "$a" = -h ] || [ "$a" = --help ]; then
      args_header
      exit 0
    fi
  done
  operands=()
  while [ $# -gt 0 ]; do
    a="$1"
    shift
    case "$a" in
      --)
        operands+=("$@")
        break
        ;;
      --*=*)
        name="${a%%=*}"
        value="${a#*=}"
        [[ "$known" == *" $name= "* ]] || args_fail "unknown option '$name'"
        name="${name#--}"
        printf -v "opt_${name//-/_}" '%s' "$value"
        ;;
      -?*)
        if [[ "$known" == *" $a= "* ]]; then
          [ $# -gt 0 ] || args_fail "$a needs a value"
          name="${a#--}"
          printf -v "opt_${name//-/_}" '%s' "$1"
          shift
        elif [[ "$known" == *" $a "* ]]; then
          name="${a#--}"
          printf -v "opt_${name//-/_}" '%s' 1
        else
          args_fail "unknown option '$a'"
        fi
        ;;
      *) operands+=("$a") ;;
    esac
  done
}

# Refuses fewer than MIN or more than MAX operands ("" for no limit); WHAT names them.
args_operands() {
  local min="$1" max="$2" what="$3"
  if [ "${#operands[@]}" -lt "$min" ]; then
    args_fail "missing $what"
  fi
  if [ -n "$max" ] && [ "${#operands[@]}" -gt "$max" ]; then
    if [ "$max" = 0 ]; then
      args_fail "takes no operand ('${operands[0]}')"
    fi
    args_fail "too many operands ('${operands[*]:$max}'); it takes $what"
  fi
}

# The whole number VALUE without its leading zeros, into args_value, when it lies from MIN to MAX
# (MAX at most 18 digits): args_whole VALUE MIN MAX. Compared by length first, as bash arithmetic
# wraps past 2^63 and would let a huge number through as another.
args_whole() {
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  args_value="${1#"${1%%[1-9]*}"}"
  args_value="${args_value:-0}"
  [ "${#args_value}" -le "${#3}" ] && [ "$args_value" -ge "$2" ] && [ "$args_value" -le "$3" ]
}

# Refuses a value that is not a whole number from MIN to MAX (default 2147483647, the int of the
# programs the scripts hand it to): args_number NAME VALUE MIN [MAX]; the value it takes is left
# in args_value, without its leading zeros.
args_number() {
  local max="${4:-2147483647}"
  args_whole "$2" "$3" "$max" || args_fail "$1 is a whole number from $3 to $max ('$2')"
}

# Refuses an environment variable, when set and not empty, that is not a whole number from MIN to
# MAX (default 2147483647): args_env_number NAME MIN WHAT [MAX] (WHAT says what the variable is);
# a value it takes is left in args_value, without its leading zeros.
args_env_number() {
  local value="${!1:-}" max="${4:-2147483647}"
  if [ -n "$value" ] && ! args_whole "$value" "$2" "$max"; then
    echo "$args_name: $1 is $3, a whole number from $2 to $max (it is '$value')" >&2
    exit 2
  fi
}
