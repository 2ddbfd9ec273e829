# The Exec line of the desktop entries `make run` and `make install` write, sourced by
# scripts/run-local.sh and scripts/app-folder.sh.
#
#   desktop_entry_with_exec TEMPLATE PROGRAM     the template with its Exec line "PROGRAM %u"
#   desktop_exec_needs_quotes PROGRAM            true when PROGRAM cannot stand bare in an Exec line
#
# Every opener must be able to run the entry: GIO and KDE parse Exec by the desktop entry rules,
# but xdg-open without a desktop environment (xdg-utils' generic mode) takes the first word as it
# stands, quotes included, and looks it up with `which`. So a program path of only plain
# characters is written bare, which every one of them runs; any other path is quoted and escaped
# by the desktop entry rules (GIO and KDE run it; the generic mode cannot run such a path in any
# form, and the callers say so). A literal % is written %%, as the rules have it, though GIO (2.74)
# looks for the program under the name still holding %%. A path with a line break or another
# control character cannot be written at all.

desktop_exec_needs_quotes() {
  [[ ! "$1" =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]
}

# The program as the first word of an Exec value, or status 1 for a path that cannot be written.
desktop_exec_program() {
  local p="$1" q
  if [[ "$p" =~ [[:cntrl:]] ]]; then
    return 1
  fi
  if ! desktop_exec_needs_quotes "$p"; then
    printf '%s' "$p"
    return 0
  fi
  # Inside double quotes ", `, $ and \ take a backslash; a literal % is %%; then the value's own
  # string escape doubles every backslash once more.
  q=${p//\\/\\\\}
  q=${q//\"/\\\"}
  q=${q//\`/\\\`}
  q=${q//\$/\\\$}
  q=${q//%/%%}
  q=${q//\\/\\\\}
  printf '"%s"' "$q"
}

desktop_entry_with_exec() {
  local template="$1" program exec line
  program="$(desktop_exec_program "$2")" || {
    echo "desktop entry: the path $2 has a control character and cannot be an Exec line" >&2
    return 1
  }
  exec="Exec=$program %u"
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      Exec=*) printf '%s\n' "$exec" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$template"
}
