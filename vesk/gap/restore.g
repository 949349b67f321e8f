# Read by GAP after start-up and after any workspace: loads the VESK support script once.
# A workspace from before the prompt hook read control lines holds a script of the same API
# version that does not: it is read afresh like any other.
if IsBoundGlobal("$VESK_API_VERSION") and IsBoundGlobal("$VESK_READ_CONTROL")
    and ValueGlobal("$VESK_API_VERSION") = "%1" then
  # Every start has a key of its own.
  ValueGlobal("$VESK_TAKE_KEY")();
  # GAP's colour prompt comes back with every session; the script's hook stays.
  if IsBoundGlobal("EndLineHook") then
    UnbindGlobal("EndLineHook");
  fi;
  ValueGlobal("$VESK_BIND_NAMES")(true);
  ValueGlobal("$VESK_RESEND_GLOBALS")();
  ValueGlobal("$VESK_DATA").next_prompt := [];
  ValueGlobal("$VESK_DATA").report_names := false;
  ValueGlobal("$VESK_DATA").counted := [ fail, fail ];
  ValueGlobal("$VESK_DATA").uncounted := [ 0, 0 ];
  # A workspace saved by an input of a batch: no input is under way in a fresh session.
  ValueGlobal("$VESK_DATA").reads := [];
  ValueGlobal("$VESK_DATA").input := 0;
  ValueGlobal("$VESK_DATA").reads_left := 0;
  # GAP's reader starts its standard input afresh: no line read yet.
  ValueGlobal("$VESK_DATA").stdin_read := false;
  ValueGlobal("$VESK_DATA").stdin_kept := false;
  ValueGlobal("$VESK_DATA").break_prompted := false;
  ValueGlobal("$VESK_DATA").errors_seen := ValueGlobal("$VESK_ERROR_COUNT")();
  # No transcript outlives a session.
  ValueGlobal("$VESK_DATA").output_logging := false;
elif not IsBoundGlobal("$VESK_API_VERSION") then
  Read("%2");
else
  ValueGlobal("$VESK_RESET")();
  Read("%3");
fi;
