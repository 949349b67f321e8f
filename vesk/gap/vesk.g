#############################################################################
##
##  vesk.g -- the GAP side of the VESK worksheet protocol.
##
##  Read by GAP through restore.g. Frames on standard output:
##    "@VESK" <key> "@v" <kind>:<body> "@VESK" <key> "@e"
##  where <key> is the session key the front end draws for every start and
##  writes as the first line of GAP's standard input, "#vesk key=<key>".
##  with the kinds prompt:, output:, script:, markup:, status:,
##  globals-added:, globals-deleted: (and result-error:, shown as text).
##
##  After each prompt frame the prompt hook reads control lines from standard
##  input, "#vesk" and words: "width=N" (SizeScreen), "names" (report the
##  user's names at the next prompt), "break=0" or "break=1" (GAP's break loop
##  after an error, BreakOnError), "reads=A,B,..." (the inputs that follow "go":
##  how many reads of GAP's reader each takes, one a line and more for a line
##  longer than the reader's buffer, "N*R" for N inputs of R reads; without it
##  one input of one read), "go"
##  (the inputs follow, line by line as the user typed them, comments included),
##  "command=NAME" (a hidden command: its input is the next line, which the hook
##  runs itself). GAP's reader sees only the user's lines, so the line numbers it
##  reports are a terminal's. Within an input the hook shows no prompt and reads
##  no control line; between the inputs of a batch (several at once) it shows
##  the prompt and reads on. After an error inside a batch the rest of the batch
##  is read and dropped, and a "status:batch-stopped" frame comes before the next
##  prompt frame. An input whose line entered (or left) GAP's break loop has its
##  rest dropped (a break loop would read it). After "go" a "status:line=N" frame
##  tells the number GAP gives the first line when its standard input reads it.
##  A prompt that ends an input in which GAP reported an error follows a
##  "status:error" frame: the front end never guesses failure from printed text.
##
##  Global names start with "$", which GAP 4.12 reads only when escaped.
##
#############################################################################

\$VESK_VERSION := "1.10.0";
\$VESK_API_VERSION := "1.10";

\$VESK_DATA := rec(
  debug := false,
  original_funcs := rec(),
  next_prompt := [],
  frames := fail,
  globals := [],
  values := rec(),
  # the names bound before the user typed anything: not the user's variables
  hidden := fail,
  # Names bound after GAP read its library that are no user's either: GAP's init.g binds
  # ProcessInitFiles, the kernel binds SavedFloatIndex when it saves a workspace, and the script
  # binds the rest (a workspace holds them too).
  not_users := Set([ "ANSI_COLORS", "ColorPrompt", "InfoVESK", "PAGER_BUILTIN",
                     "PAGER_EXTERNAL", "PrintPromptHook", "ProcessInitFiles", "SavedFloatIndex" ]),
  # Whether the View of a description returned.
  viewed := false,
  globals_sent := false,
  # Every name made since GAP read its library (bound or not), and how many of GAP's global
  # names were looked at for it.
  user_gvars := [],
  gvars_seen := 0,
  # Asked for by the last control line: the names are reported at the next prompt.
  report_names := false,
  # CPU milliseconds and bytes the prompt hook used since GAP last set `time` and
  # `memory_allocated`, and the values the hook left there.
  uncounted := [ 0, 0 ],
  counted := [ fail, fail ],
  # What the user's last input left in `time`, `last` and the like while a hidden command runs.
  kept := fail,
  # The inputs GAP reads now (one, or a batch): the reads of each, the one under way, the reads
  # of it still to come, GAP's error level at its start, and GAP's error count at the start.
  reads := [],
  input := 0,
  reads_left := 0,
  input_level := 0,
  batch_errors := 0,
  # GAP's count of the lines of its standard input, as its reader counts them: whether it read
  # one (it numbers the next one on), whether the next keeps the last one's number (a break loop
  # was quit: the top level drops the rest of its line, line end included), and whether a break
  # loop prompted since the last input.
  stdin_read := false,
  stdin_kept := false,
  break_prompted := false,
  # GAP's error count at the last prompt the front end saw: a higher one means the input failed.
  errors_seen := 0,
  # Whether an OutputLogTo transcript may be open (GAP's library keeps LogTo's state itself).
  output_logging := false,
  api := [ "$VESK_VERSION", "$VESK_API_VERSION", "$VESK_RESET", "$VESK_DATA" ],
);

# OutputLogTo keeps no state of its own: these methods note it and hand the call on, so that
# GAP's own method does the work and its errors read as they would without them. A transcript
# that failed to open counts as open until the next OutputLogTo(), which only costs speed. The
# methods stay when a workspace's script is replaced: they look the data up by name.
InstallOtherMethod(OutputLogTo, "VESK: note the transcript", [ IsString ], SUM_FLAGS,
function(name)
  if IsBoundGlobal("$VESK_DATA") then
    ValueGlobal("$VESK_DATA").output_logging := true;
  fi;
  TryNextMethod();
end);
InstallOtherMethod(OutputLogTo, "VESK: note the transcript", [ IsOutputTextStream ], SUM_FLAGS,
function(stream)
  if IsBoundGlobal("$VESK_DATA") then
    ValueGlobal("$VESK_DATA").output_logging := true;
  fi;
  TryNextMethod();
end);
InstallOtherMethod(OutputLogTo, "VESK: note the transcript's end", [], SUM_FLAGS,
function()
  if IsBoundGlobal("$VESK_DATA") then
    ValueGlobal("$VESK_DATA").output_logging := false;
  fi;
  TryNextMethod();
end);

if not IsBound(InfoVESK) then
  BindGlobal("InfoVESK", NewInfoClass("InfoVESK"));
  SetInfoLevel(InfoVESK, 10);
fi;

#############################################################################
##
##  Frames
##
# The frame writers. The key lives only in their closures: no global, no record component and
# nothing GAP prints for the user holds it, so printed text cannot pass for a frame.
# One stream and one write per marker: a prompt costs GAP few system calls. The writers are
# made afresh at every start (a workspace's stream would be stale).
\$VESK_FRAME_WRITERS := function(key)
  local open, close, prompt, out;
  open := Concatenation("@VESK", key, "@v");
  close := Concatenation("@VESK", key, "@e\c");
  prompt := Concatenation(open, "prompt:");
  out := OutputTextUser();
  return rec(
    open := function(kind)
      WriteAll(out, Concatenation(open, kind));
    end,
    # The prompt frame's opening, made once: GAP writes one at every prompt.
    open_prompt := function()
      WriteAll(out, prompt);
    end,
    # A whole prompt frame in one write.
    prompt := function(text)
      WriteAll(out, Concatenation(prompt, text, close));
    end,
    close := function()
      WriteAll(out, close);
    end);
end;
Add(\$VESK_DATA.api, "$VESK_FRAME_WRITERS");

# Takes this start's key from the first line on standard input, "#vesk key=" and hex digits,
# which the front end writes before anything else. The key is never in GAP's environment: every
# program GAP starts (Exec, Process) would inherit it, and KERNEL_INFO() would show it.
\$VESK_TAKE_KEY := function()
  local line, prefix, key;
  prefix := "#vesk key=";
  key := "";
  line := READ_LINE_FILE(0);
  if IsString(line) then
    while Length(line) > 0 and line[Length(line)] in "\r\n" do
      Remove(line);
    od;
    if Length(line) in [ Length(prefix) + 16 .. Length(prefix) + 128 ]
        and line{[1 .. Length(prefix)]} = prefix
        and ForAll(line{[Length(prefix) + 1 .. Length(line)]}, c -> c in "0123456789abcdef") then
      key := line{[Length(prefix) + 1 .. Length(line)]};
    else
      Print("#W  VESK: no session key on standard input\n");
    fi;
  fi;
  \$VESK_DATA.frames := \$VESK_FRAME_WRITERS(key);
end;
Add(\$VESK_DATA.api, "$VESK_TAKE_KEY");

\$VESK_SEND_DATA := function(arg)
  local out, a;
  out := OutputTextUser();
  \$VESK_DATA.frames.open("");
  for a in arg do
    if IsString(a) then
      WriteAll(out, a);
    else
      WriteAll(out, String(a));
    fi;
  od;
  \$VESK_DATA.frames.close();
end;
Add(\$VESK_DATA.api, "$VESK_SEND_DATA");

\$VESK_SEND_RESULT_ERROR := function(message)
  \$VESK_SEND_DATA("result-error:", message);
end;
Add(\$VESK_DATA.api, "$VESK_SEND_RESULT_ERROR");

# Written in one piece, not with Print: GAP would break a long line.
\$VESK_SEND_ADDED_DELETED := function(added, deleted)
  local text, name;
  if Length(added) > 0 then
    text := "globals-added:";
    for name in added do
      Append(text, name);
      Add(text, '\n');
    od;
    \$VESK_SEND_DATA(text);
  fi;
  if Length(deleted) > 0 then
    text := "globals-deleted:";
    for name in deleted do
      Append(text, name);
      Add(text, '\n');
    od;
    \$VESK_SEND_DATA(text);
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_SEND_ADDED_DELETED");

#############################################################################
##
##  Guarded calls: the user's objects and methods may raise any error
##
# Assigns a global GAP may have made read-only, leaving it as it was.
\$VESK_ASSIGN := function(name, value)
  if IsReadOnlyGVar(name) then
    MakeReadWriteGVar(name);
    ASS_GVAR(name, value);
    MakeReadOnlyGVar(name);
  else
    ASS_GVAR(name, value);
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_ASSIGN");

# Calls func with the list args for the front end (a description, the names, help). An error in
# it prints nothing, enters no break loop, and leaves GAP's error count (ERROR_COUNT, which
# ErrorCount() shows and the prompt compares) as it was: no input is reported failed for it,
# and the prompt hook that called it goes on. Options pushed and not popped are popped. Returns
# what CALL_WITH_CATCH returns: [ true ] or [ true, value ] when the call returned, [ false, ... ]
# after an error.
\$VESK_GUARDED := function(func, args)
  local names, saved, i, options, result;
  names := [ "BreakOnError", "SilentNonInteractiveErrors", "ERROR_COUNT" ];
  saved := [];
  for i in [ 1 .. Length(names) ] do
    if ISB_GVAR(names[i]) then
      saved[i] := VAL_GVAR(names[i]);
    fi;
  od;
  options := fail;
  if ISB_GVAR("OptionsStack") and IsList(VAL_GVAR("OptionsStack")) then
    options := Length(VAL_GVAR("OptionsStack"));
  fi;
  \$VESK_ASSIGN("BreakOnError", false);
  \$VESK_ASSIGN("SilentNonInteractiveErrors", true);
  result := CALL_WITH_CATCH(func, args);
  for i in [ 1 .. Length(names) ] do
    if IsBound(saved[i]) then
      \$VESK_ASSIGN(names[i], saved[i]);
    fi;
  od;
  if options <> fail then
    while Length(VAL_GVAR("OptionsStack")) > options do
      PopOptions();
    od;
  fi;
  return result;
end;
Add(\$VESK_DATA.api, "$VESK_GUARDED");

#############################################################################
##
##  Descriptions: the first line of GAP's own View of a value
##
# An output stream that keeps the first line of what is printed to it (empty lines before it
# skipped), without GAP's breaks of long lines ("\\\n"). Once that line is complete and more
# follows, or once it holds more than `limit` bytes, it drops the rest: a description holds at
# most that much, however large the value. It never ends the printing by a jump: GAP 4.12 left
# in the middle of printing a string with non-ASCII characters keeps printing into this stream,
# and reading a file later crashes GAP.
\$VESK_VIEW_STREAM := function()
  local limit, rep, type;
  limit := 400;
  rep := NewRepresentation("$VESK_ViewStreamRep", IsComponentObjectRep, []);
  type := NewType(StreamsFamily, IsOutputTextStream and rep);
  InstallMethod(WriteAll, "VESK: the first line of a view",
                [ IsOutputTextStream and rep, IsString ],
  function(stream, text)
    local raw, i;
    if stream!.done then
      return true;
    elif stream!.line <> fail then
      if Length(text) > 0 then
        stream!.more := true;
        stream!.done := true;
      fi;
      return true;
    fi;
    Append(stream!.raw, text);
    raw := ReplacedString(stream!.raw, "\\\n", "");
    # Empty lines before the first are none.
    i := 1;
    while i <= Length(raw) and raw[i] = '\n' do
      i := i + 1;
    od;
    if i > 1 then
      raw := raw{[ i .. Length(raw) ]};
      stream!.raw := ShallowCopy(raw);
    fi;
    i := Position(raw, '\n');
    if i <> fail then
      stream!.line := raw{[ 1 .. i - 1 ]};
      if i < Length(raw) then
        stream!.more := true;
        stream!.done := true;
      fi;
    elif Length(raw) > stream!.limit then
      stream!.line := raw;
      stream!.more := true;
      stream!.done := true;
    fi;
    return true;
  end);
  InstallMethod(WriteByte, "VESK: the first line of a view",
                [ IsOutputTextStream and rep, IsInt ],
  function(stream, byte)
    return WriteAll(stream, [ CHAR_INT(byte) ]);
  end);
  InstallMethod(PrintFormattingStatus, "VESK: the first line of a view",
                [ IsOutputTextStream and rep ], ReturnFalse);
  return function()
    return Objectify(type, rec(raw := "", line := fail, more := false, done := false,
                               limit := limit));
  end;
end;
\$VESK_VIEW_STREAM := \$VESK_VIEW_STREAM();
Add(\$VESK_DATA.api, "$VESK_VIEW_STREAM");

# The text of a line for the front end: control characters dropped (a tab is a space), at most
# `length` characters (UTF-8 sequences count as one and are never cut), and an ellipsis where
# the text was cut or went on.
\$VESK_ONE_LINE := function(text, length, more)
  local res, count, c, i, cut;
  res := "";
  count := 0;
  cut := 0;
  for c in text do
    i := IntChar(c);
    if c = '\t' then
      c := ' ';
      i := 32;
    fi;
    if i >= 32 and i <> 127 then
      # A byte that starts a character (not a UTF-8 continuation byte).
      if i < 128 or i >= 192 then
        count := count + 1;
        if count = length + 1 then
          cut := Length(res);
          more := true;
        fi;
      fi;
      Add(res, c);
    fi;
  od;
  if cut > 0 then
    res := res{[ 1 .. cut ]};
  fi;
  # A character cut at the end is dropped, not shown as Latin-1.
  i := Length(res);
  while more and i > 0 and IntChar(res[i]) >= 128 and IntChar(res[i]) < 192 do
    i := i - 1;
  od;
  if more and i > 0 and IntChar(res[i]) >= 192 then
    c := IntChar(res[i]);
    if c >= 240 and Length(res) - i < 3 or c >= 224 and c < 240 and Length(res) - i < 2
        or c < 224 and Length(res) - i < 1 then
      res := res{[ 1 .. i - 1 ]};
    fi;
  fi;
  if more then
    Append(res, "\342\200\246");
  fi;
  return res;
end;
Add(\$VESK_DATA.api, "$VESK_ONE_LINE");

# What of v is viewed for its first line: a long string or plain list viewed whole costs time
# for nothing, as the line is cut long before its end; the View of a part of it begins as
# that of the whole for far more than the line holds.
\$VESK_VIEWED_PART := function(v)
  if (IsStringRep(v) or IsPlistRep(v) and IsDenseList(v)) and Length(v) > 1000 then
    return v{[ 1 .. 1000 ]};
  fi;
  return v;
end;
Add(\$VESK_DATA.api, "$VESK_VIEWED_PART");

# Views v for a description, and notes that its View returned.
\$VESK_VIEW_NOW := function(v)
  ViewObj(v);
  \$VESK_DATA.viewed := true;
end;
Add(\$VESK_DATA.api, "$VESK_VIEW_NOW");

# The first line of GAP's View of v as a terminal shows it (ViewObj, what GAP's read-eval loop
# calls), or fail when viewing it raises an error. No read-eval loop of its own: run from the
# prompt hook, one would leave GAP's reader prompting "> " for the user's next line, even where
# no statement is under way (a comment line alone).
\$VESK_VIEW_LINE := function(v, length)
  local data, stream, line;
  data := \$VESK_DATA;
  stream := \$VESK_VIEW_STREAM();
  data.viewed := false;
  \$VESK_GUARDED(CALL_WITH_STREAM, [ stream, \$VESK_VIEW_NOW, [ \$VESK_VIEWED_PART(v) ] ]);
  if not data.viewed and not stream!.done then
    return fail;
  fi;
  line := stream!.line;
  if line = fail then
    line := ReplacedString(stream!.raw, "\\\n", "");
  fi;
  return \$VESK_ONE_LINE(line, length, stream!.more);
end;
Add(\$VESK_DATA.api, "$VESK_VIEW_LINE");

# One line about a value for the variables panel: the first line of GAP's View of it, cut to
# 120 characters. A value whose View raises an error is described plainly.
\$VESK_DESCRIBE := function(v)
  local view;
  view := \$VESK_VIEW_LINE(v, 120);
  if view <> fail then
    return view;
  elif IsFunction(v) then
    return "<function>";
  elif IsRecord(v) then
    return "<record>";
  elif IsList(v) then
    return "<list>";
  fi;
  return "<object>";
end;
Add(\$VESK_DATA.api, "$VESK_DESCRIBE");

#############################################################################
##
##  Global names
##

# Describes the user's variables that are new or hold another object than last time.
\$VESK_SEND_VARIABLES := function(names)
  local text, count, name, v, old;
  old := \$VESK_DATA.values;
  \$VESK_DATA.values := rec();
  text := "variables:";
  count := 0;
  for name in names do
    # An automatic global's value is made by calling its function: the user's code, not ours
    # to run (its error would land in the prompt).
    if Length(name) > 6 and name{[1 .. 6]} = "$VESK_" or not IsBoundGlobal(name)
        or name in \$VESK_DATA.hidden or name in \$VESK_DATA.not_users
        or IsAutoGlobal(name) then
      continue;
    fi;
    v := ValueGlobal(name);
    \$VESK_DATA.values.(name) := v;
    if count < 2000 and not (IsBound(old.(name)) and IsIdenticalObj(old.(name), v)) then
      Append(text, name);
      Add(text, '\t');
      Append(text, \$VESK_DESCRIBE(v));
      Add(text, '\n');
      count := count + 1;
    fi;
  od;
  if count > 0 then
    \$VESK_SEND_DATA(text);
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_SEND_VARIABLES");

# What NamesUserGVars() returns, at a fraction of its cost: GAP numbers its global names in the
# order they were made and never removes one, so only the names made since the last call are new
# candidates. NamesUserGVars() sorts all of GAP's thirteen thousand names each time.
\$VESK_USER_NAMES := function()
  local data, all, new;
  data := \$VESK_DATA;
  all := IDENTS_GVAR();
  if Length(all) > data.gvars_seen then
    new := Filtered(all{[data.gvars_seen + 1 .. Length(all)]},
                    n -> not n in NAMES_SYSTEM_GVARS);
    data.user_gvars := Union(data.user_gvars, new);
    data.gvars_seen := Length(all);
  fi;
  return Filtered(data.user_gvars, ISB_GVAR);
end;
Add(\$VESK_DATA.api, "$VESK_USER_NAMES");

\$VESK_SEND_GLOBALS_FIRST_TIME := function()
  local names;
  \$VESK_DATA.globals_sent := true;
  names := Filtered(NamesGVars(), IsBoundGlobal);
  names := Filtered(names, n -> n <> "Unbind." and n <> "Unbind[]");
  Append(names, [ "for", "end", "do", "od", "if", "fi" ]);
  \$VESK_SEND_ADDED_DELETED(Set(names), []);
  \$VESK_DATA.user_gvars := Difference(NamesGVars(), NAMES_SYSTEM_GVARS);
  \$VESK_DATA.gvars_seen := Length(IDENTS_GVAR());
  \$VESK_DATA.globals := Filtered(\$VESK_DATA.user_gvars, ISB_GVAR);
  if \$VESK_DATA.hidden = fail then
    # The names of a restored workspace are its user's (a workspace saved with the script keeps
    # its own list): only a fresh start has none of them.
    if IsRecord(GAPInfo.CommandLineOptions) and IsBound(GAPInfo.CommandLineOptions.L)
        and GAPInfo.CommandLineOptions.L <> "" then
      \$VESK_DATA.hidden := [];
    else
      \$VESK_DATA.hidden := \$VESK_DATA.globals;
    fi;
  fi;
  \$VESK_DATA.values := rec();
  \$VESK_SEND_VARIABLES(\$VESK_DATA.globals);
end;
Add(\$VESK_DATA.api, "$VESK_SEND_GLOBALS_FIRST_TIME");

\$VESK_UPDATE_GLOBALS := function()
  local current, added, deleted;
  if not \$VESK_DATA.globals_sent then
    \$VESK_SEND_GLOBALS_FIRST_TIME();
    return;
  fi;
  current := \$VESK_USER_NAMES();
  added := Difference(current, \$VESK_DATA.globals);
  deleted := Difference(\$VESK_DATA.globals, current);
  \$VESK_SEND_ADDED_DELETED(added, deleted);
  \$VESK_DATA.globals := current;
  \$VESK_SEND_VARIABLES(current);
end;
Add(\$VESK_DATA.api, "$VESK_UPDATE_GLOBALS");

# The changed names and the user's variables, for completion and the variables panel. Guarded:
# whatever a value's methods do, the prompt hook that asked goes on to its control lines.
\$VESK_SEND_GLOBALS := function()
  \$VESK_GUARDED(\$VESK_UPDATE_GLOBALS, []);
end;
Add(\$VESK_DATA.api, "$VESK_SEND_GLOBALS");

\$VESK_RESEND_GLOBALS := function()
  \$VESK_DATA.globals_sent := false;
  \$VESK_SEND_GLOBALS();
end;
Add(\$VESK_DATA.api, "$VESK_RESEND_GLOBALS");

#############################################################################
##
##  The prompt: control lines, and GAP's own counts left as a terminal has them
##
# Sets one of GAP's read-only variables ("time" is one the library refuses to mark again).
\$VESK_SET_READ_ONLY := function(name, value)
  MakeReadWriteGVar(name);
  ASS_GVAR(name, value);
  MakeReadOnlyGVar(name);
end;
Add(\$VESK_DATA.api, "$VESK_SET_READ_ONLY");

# GAP's read-eval loop counts the prompt hook's work into the next statement's `time` and
# `memory_allocated`. A terminal's prompt costs nothing, so once a statement has ended (the
# values differ from those the hook left) that work is taken out again.
\$VESK_UNCOUNT := function()
  local data, t, m;
  data := \$VESK_DATA;
  # Kernel functions only: this runs at every prompt of a Run All.
  if not (ISB_GVAR("time") and ISB_GVAR("memory_allocated")) then
    return;
  fi;
  t := VAL_GVAR("time");
  m := VAL_GVAR("memory_allocated");
  if not (IsInt(t) and IsInt(m)) or t = data.counted[1] and m = data.counted[2] then
    return;
  fi;
  t := t - data.uncounted[1];
  m := m - data.uncounted[2];
  if t < 0 then
    t := 0;
  fi;
  if m < 0 then
    m := 0;
  fi;
  \$VESK_SET_READ_ONLY("time", t);
  \$VESK_SET_READ_ONLY("memory_allocated", m);
  data.counted[1] := t;
  data.counted[2] := m;
  data.uncounted[1] := 0;
  data.uncounted[2] := 0;
end;
Add(\$VESK_DATA.api, "$VESK_UNCOUNT");

# The values GAP's read-eval loop sets after every statement. A hidden command is read as
# statements too: what the user's last input left is kept before it and brought back after, so
# that `time;` tells the time of that input, and `last;` its value, as in a terminal.
\$VESK_COUNTS := [ "time", "memory_allocated", "last", "last2", "last3" ];
Add(\$VESK_DATA.api, "$VESK_COUNTS");

\$VESK_KEEP_COUNTS := function()
  \$VESK_DATA.kept := List(\$VESK_COUNTS, function(name)
    if ISB_GVAR(name) then
      return [ VAL_GVAR(name) ];
    fi;
    return [];
  end);
end;
Add(\$VESK_DATA.api, "$VESK_KEEP_COUNTS");

# After UNCOUNT: the hook's own work from now on is left out as after any statement.
\$VESK_RESTORE_COUNTS := function()
  local data, i;
  data := \$VESK_DATA;
  if not IsList(data.kept) then
    return;
  fi;
  for i in [ 1 .. Length(\$VESK_COUNTS) ] do
    if Length(data.kept[i]) = 1 then
      \$VESK_SET_READ_ONLY(\$VESK_COUNTS[i], data.kept[i][1]);
    fi;
  od;
  data.kept := fail;
  if ISB_GVAR("time") and ISB_GVAR("memory_allocated") then
    data.counted[1] := VAL_GVAR("time");
    data.counted[2] := VAL_GVAR("memory_allocated");
  fi;
  data.uncounted[1] := 0;
  data.uncounted[2] := 0;
end;
Add(\$VESK_DATA.api, "$VESK_RESTORE_COUNTS");

#############################################################################
##
##  The command entry point
##
\$VESK_EXEC_COMMAND := function(arg)
  local name;
  \$VESK_KEEP_COUNTS();
  if Length(arg) = 0 then
    \$VESK_SEND_RESULT_ERROR("bad arguments");
    \$VESK_DATA.next_prompt := [ "" ];
    return;
  fi;
  name := arg[1];
  if name = "run-command" then
    if Length(arg) = 1 then
      \$VESK_DATA.next_prompt := [ "open-output", "close-frame" ];
    else
      \$VESK_SEND_RESULT_ERROR("bad arguments for run-command");
      \$VESK_DATA.next_prompt := [ "" ];
    fi;
  elif name = "get-globals" then
    \$VESK_SEND_GLOBALS();
    \$VESK_DATA.next_prompt := [ "" ];
  else
    \$VESK_SEND_RESULT_ERROR(Concatenation("bad command '", String(name), "'"));
    \$VESK_DATA.next_prompt := [ "" ];
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_EXEC_COMMAND");

# Errors GAP reported so far (ErrorInner counts them, whether or not a break loop follows).
\$VESK_ERROR_COUNT := function()
  if ISB_GVAR("ERROR_COUNT") and IsInt(VAL_GVAR("ERROR_COUNT")) then
    return VAL_GVAR("ERROR_COUNT");
  fi;
  return 0;
end;
Add(\$VESK_DATA.api, "$VESK_ERROR_COUNT");

# Whether an error enters GAP's break loop (what GAP's -T option turns off at its start).
\$VESK_SET_BREAK_ON_ERROR := function(on)
  if ISB_GVAR("BreakOnError") and IsReadOnlyGlobal("BreakOnError") then
    return;
  fi;
  ASS_GVAR("BreakOnError", on);
end;
Add(\$VESK_DATA.api, "$VESK_SET_BREAK_ON_ERROR");

# Tells the front end, before the prompt that ends an input, that GAP reported an error in it.
\$VESK_REPORT_ERRORS := function()
  local data, count;
  data := \$VESK_DATA;
  count := \$VESK_ERROR_COUNT();
  if count <> data.errors_seen then
    data.errors_seen := count;
    \$VESK_SEND_DATA("status:error");
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_REPORT_ERRORS");

# GAP's break loop depth (0 at its top level).
\$VESK_ERROR_LEVEL := function()
  if ISB_GVAR("ErrorLevel") and IsInt(VAL_GVAR("ErrorLevel")) then
    return VAL_GVAR("ErrorLevel");
  fi;
  return 0;
end;
Add(\$VESK_DATA.api, "$VESK_ERROR_LEVEL");

# GAP's prompt for its reader's next line. Between inputs no statement is under way, and the
# prompt is the one of the read-eval loop: a reader the hook ran for the front end (a hidden
# command's) leaves "> " behind, which GAP would show for a comment line alone.
\$VESK_READER_PROMPT := function()
  local prompt, level;
  prompt := CPROMPT();
  if prompt <> "> " or Length(\$VESK_DATA.reads) > 0 then
    return prompt;
  fi;
  level := \$VESK_ERROR_LEVEL();
  if level = 0 then
    return "gap> ";
  elif level = 1 then
    return "brk> ";
  elif level < 10 then
    return Concatenation("brk_0", String(level), "> ");
  fi;
  return Concatenation("brk_", String(level), "> ");
end;
Add(\$VESK_DATA.api, "$VESK_READER_PROMPT");

# The prompt frame. While a LogTo or OutputLogTo transcript is open, the prompt goes through
# GAP's printer as a terminal's prompt does, for the transcript to hold it. Otherwise the frame is
# one write: at every input of a Run All that saves GAP two system calls and the front end two
# wake-ups. GAP's printer is flushed first, so that output without a line end stays before it.
\$VESK_PROMPT_FRAME := function()
  local frames, prompt;
  frames := \$VESK_DATA.frames;
  prompt := \$VESK_READER_PROMPT();
  if \$VESK_DATA.output_logging or ISB_GVAR("IN_LOGGING_MODE")
      and not IsIdenticalObj(VAL_GVAR("IN_LOGGING_MODE"), false) then
    frames.open_prompt();
    PRINT_CPROMPT(prompt);
    frames.close();
  else
    Print("\c");
    frames.prompt(prompt);
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_PROMPT_FRAME");

# One line of standard input, read to its end: READ_LINE_FILE returns what has arrived so far.
# fail at the end of the input.
\$VESK_READ_LINE := function()
  local line, more;
  line := READ_LINE_FILE(0);
  while line <> fail and line[Length(line)] <> '\n' do
    more := READ_LINE_FILE(0);
    if more = fail then
      return line;
    fi;
    Append(line, more);
  od;
  return line;
end;
Add(\$VESK_DATA.api, "$VESK_READ_LINE");

# GAP's reader takes a line in pieces of at most this many bytes (its buffer): one read each.
\$VESK_READ_PIECE := 32766;
Add(\$VESK_DATA.api, "$VESK_READ_PIECE");

# Reads and drops what `n` reads of GAP's reader would take: whole lines, or a line's rest when
# the reader took its first pieces.
\$VESK_DROP_READS := function(n)
  local line;
  while n > 0 do
    line := \$VESK_READ_LINE();
    if line = fail then
      return;
    fi;
    n := n - Maximum(1, QuoInt(Length(line) + \$VESK_READ_PIECE - 1, \$VESK_READ_PIECE));
  od;
end;
Add(\$VESK_DATA.api, "$VESK_DROP_READS");

# "reads=A,B,...": the reads of each input that follows, "N*R" for N inputs of R reads; fail when
# the word is not that.
\$VESK_PARSE_READS := function(word)
  local number, reads, part, star, n;
  number := function(digits)
    if Length(digits) = 0 or Length(digits) > 6 or not ForAll(digits, IsDigitChar) then
      return fail;
    fi;
    return Maximum(1, Int(digits));
  end;
  if Length(word) < 7 or word{[1 .. 6]} <> "reads=" then
    return fail;
  fi;
  reads := [];
  for part in SplitString(word{[7 .. Length(word)]}, ",") do
    star := Position(part, '*');
    if star = fail then
      n := 1;
    else
      n := number(part{[1 .. star - 1]});
      part := part{[star + 1 .. Length(part)]};
    fi;
    if n = fail or number(part) = fail then
      return fail;
    fi;
    Append(reads, ListWithIdenticalEntries(n, number(part)));
  od;
  if Length(reads) = 0 then
    return fail;
  fi;
  return reads;
end;
Add(\$VESK_DATA.api, "$VESK_PARSE_READS");

# GAP's reader goes on with the inputs that follow "go". On its standard input (not a break
# loop's) the front end learns the number GAP gives their first line: the last line's number, one
# more unless no line was read yet or the last one's number is kept (GAP's reader raises it when
# the line before ended with its line end).
\$VESK_START_INPUTS := function(reads)
  local data, line;
  data := \$VESK_DATA;
  data.reads := reads;
  data.input := 1;
  data.reads_left := reads[1] - 1;
  data.input_level := \$VESK_ERROR_LEVEL();
  data.batch_errors := \$VESK_ERROR_COUNT();
  if INPUT_FILENAME() = "*stdin*" then
    line := INPUT_LINENUMBER();
    if data.stdin_read and not data.stdin_kept then
      line := line + 1;
    fi;
    data.stdin_read := true;
    data.stdin_kept := false;
    data.break_prompted := false;
    data.frames.open(Concatenation("status:line=", String(line)));
    data.frames.close();
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_START_INPUTS");

# Runs a line of GAP code as its reader would, the value of each statement viewed unless it ends
# in ";;". An error in it never enters the break loop (no prompt may come from within the hook)
# and counts as no input's.
\$VESK_EVALUATE := function(text)
  local on, view;
  on := fail;
  if ISB_GVAR("BreakOnError") and not IsReadOnlyGlobal("BreakOnError") then
    on := VAL_GVAR("BreakOnError");
    ASS_GVAR("BreakOnError", false);
  fi;
  view := function(value)
    View(value);
    Print("\n");
  end;
  CALL_WITH_CATCH(READ_ALL_COMMANDS, [ InputTextString(text), false, false, view ]);
  if on <> fail then
    ASS_GVAR("BreakOnError", on);
  fi;
  \$VESK_DATA.errors_seen := \$VESK_ERROR_COUNT();
end;
Add(\$VESK_DATA.api, "$VESK_EVALUATE");

# A hidden command: its input is the next line. The hook runs it itself, so GAP's reader never
# sees it: no line counted, no line in a LogTo transcript, `last` left as it was.
\$VESK_RUN_COMMAND := function(name)
  local data, line;
  data := \$VESK_DATA;
  line := \$VESK_READ_LINE();
  if line = fail then
    return;
  fi;
  if name = "run-command" then
    data.frames.open("output:");
    \$VESK_EVALUATE(line);
    Print("\c");
    data.frames.close();
  elif name = "get-globals" then
    \$VESK_SEND_GLOBALS();
    data.frames.open("output:");
    data.frames.close();
  else
    # No answer: the front end learns from the text and the prompt that GAP waits.
    Print("#W  VESK: no command '", name, "'\n");
    \$VESK_PROMPT_FRAME();
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_RUN_COMMAND");

# Reads control lines until "go". They never reach GAP's reader: no statement, no line in a
# LogTo transcript, no line in GAP's count of its input's lines. Standard input at its end: GAP's
# reader sees that end too.
\$VESK_READ_CONTROL := function()
  local line, words, go, reads, command, word, width;
  go := false;
  while not go do
    line := \$VESK_READ_LINE();
    if line = fail then
      return;
    fi;
    words := SplitString(line, " ", "\r\n");
    if Length(words) = 0 or words[1] <> "#vesk" then
      # Out of step with the front end: this line was meant for the reader and is lost.
      Print("#W  VESK: an input line arrived out of step and was not run\n");
      return;
    fi;
    reads := [ 1 ];
    command := fail;
    for word in words do
      if word = "go" then
        go := true;
      elif word = "names" then
        \$VESK_DATA.report_names := true;
      elif Length(word) > 6 and word{[1 .. 6]} = "reads=" then
        reads := \$VESK_PARSE_READS(word);
        if reads = fail then
          reads := [ 1 ];
        fi;
      elif Length(word) > 8 and word{[1 .. 8]} = "command=" then
        command := word{[9 .. Length(word)]};
      elif word = "break=0" or word = "break=1" then
        \$VESK_SET_BREAK_ON_ERROR(word = "break=1");
      elif Length(word) in [ 7 .. 10 ] and word{[1 .. 6]} = "width="
          and ForAll(word{[7 .. Length(word)]}, IsDigitChar) then
        width := Int(word{[7 .. Length(word)]});
        if width > 0 then
          SizeScreen([ width ]);
        fi;
      fi;
    od;
    if go then
      \$VESK_START_INPUTS(reads);
    elif command <> fail then
      \$VESK_RUN_COMMAND(command);
    fi;
  od;
end;
Add(\$VESK_DATA.api, "$VESK_READ_CONTROL");

# A prompt of GAP's reader: the prompt frame, the names asked for, then the control lines.
\$VESK_PROMPT := function()
  local data;
  data := \$VESK_DATA;
  if \$VESK_ERROR_LEVEL() > 0 then
    data.break_prompted := true;
  fi;
  \$VESK_REPORT_ERRORS();
  \$VESK_PROMPT_FRAME();
  if data.report_names then
    data.report_names := false;
    \$VESK_SEND_GLOBALS();
  fi;
  \$VESK_READ_CONTROL();
end;
Add(\$VESK_DATA.api, "$VESK_PROMPT");

# The inputs are done: the next prompt reads control lines. A batch that met an error or was cut
# short says so (also after its last input, so that the front end knows of every input whether
# it failed).
\$VESK_END_INPUTS := function(stopped)
  local data;
  data := \$VESK_DATA;
  if Length(data.reads) > 1 and (stopped or \$VESK_ERROR_COUNT() <> data.batch_errors) then
    \$VESK_SEND_DATA("status:batch-stopped");
  fi;
  data.reads := [];
  data.input := 0;
  data.reads_left := 0;
end;
Add(\$VESK_DATA.api, "$VESK_END_INPUTS");

# The reads of the inputs of the batch after the current one.
\$VESK_READS_AFTER := function()
  local data;
  data := \$VESK_DATA;
  if data.input >= Length(data.reads) then
    return 0;
  fi;
  return Sum(data.reads{[data.input + 1 .. Length(data.reads)]});
end;
Add(\$VESK_DATA.api, "$VESK_READS_AFTER");

# Every read of GAP's reader comes here (through the prompt hook), as a terminal prompts for
# every line. Inside an input GAP reads on: no prompt, no control line. An input whose line took
# GAP into its break loop (or out of it) has its rest dropped: a break loop would read it. Between
# the inputs of a batch the prompt ends one input; after an error the rest is dropped.
\$VESK_NEXT_READ := function()
  local data;
  data := \$VESK_DATA;
  if data.reads_left > 0 then
    data.reads_left := data.reads_left - 1;
    if \$VESK_ERROR_LEVEL() = data.input_level then
      return;
    fi;
    \$VESK_DROP_READS(data.reads_left + 1 + \$VESK_READS_AFTER());
    \$VESK_END_INPUTS(true);
    \$VESK_PROMPT();
  elif data.input > 0 and data.input < Length(data.reads) then
    if \$VESK_ERROR_COUNT() <> data.batch_errors then
      \$VESK_DROP_READS(\$VESK_READS_AFTER());
      \$VESK_END_INPUTS(true);
      \$VESK_PROMPT();
      return;
    fi;
    data.input := data.input + 1;
    data.reads_left := data.reads[data.input] - 1;
    data.input_level := \$VESK_ERROR_LEVEL();
    \$VESK_PROMPT_FRAME();
  else
    \$VESK_END_INPUTS(false);
    \$VESK_PROMPT();
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_NEXT_READ");

#############################################################################
##
##  The pager: no console paging, and no line breaks of GAP's own
##
\$VESK_PAGER := function(lines)
  local formatted, start, width, chunk, i, line, pos, n;
  formatted := false;
  start := 1;
  if IsRecord(lines) then
    if IsBound(lines.formatted) then
      formatted := lines.formatted;
    fi;
    if IsBound(lines.start) and IsInt(lines.start) then
      start := lines.start;
    fi;
    lines := lines.lines;
  fi;
  if IsString(lines) then
    lines := SplitString(lines, "\n");
  else
    lines := ShallowCopy(lines);
  fi;
  width := SizeScreen()[1];
  if not formatted then
    i := 1;
    while i <= Length(lines) do
      line := lines[i];
      if Length(line) > width - 2 then
        pos := width - 2;
        while pos > 0 and line[pos] <> ' ' do
          pos := pos - 1;
        od;
        if pos > 0 then
          if i = Length(lines) then
            Add(lines, "");
          fi;
          if Length(lines[i + 1]) > 0 then
            lines[i + 1] := Concatenation(line{[pos + 1 .. Length(line)]}, " ", lines[i + 1]);
          else
            lines[i + 1] := line{[pos + 1 .. Length(line)]};
          fi;
          lines[i] := line{[1 .. pos - 1]};
        fi;
      fi;
      i := i + 1;
    od;
  fi;
  chunk := QuoInt(width + 2, 2);
  for i in [start .. Length(lines)] do
    line := lines[i];
    n := 0;
    while n + chunk <= Length(line) do
      Print(line{[n + 1 .. n + chunk]}, "\c");
      n := n + chunk;
    od;
    Print(line{[n + 1 .. Length(line)]}, "\n");
  od;
end;
Add(\$VESK_DATA.api, "$VESK_PAGER");

#############################################################################
##
##  Help: GAP's help entries become links the worksheet can open
##
\$VESK_HELP_DATA := rec( known_books := [], last_topics := [] );
Add(\$VESK_DATA.api, "$VESK_HELP_DATA");

\$VESK_SEND_BOOK_INFO := function(book)
end;
Add(\$VESK_DATA.api, "$VESK_SEND_BOOK_INFO");

# Help entries carry terminal escapes ("\033[1m"): drop them and the codes 3 and 7, as a
# terminal shows them. A title stays one line: a heading the manual's handler broke for a narrow
# screen (its line breaks and justifying spaces) is made one again.
\$VESK_HELP_SIMPLE_STRING := function(str)
  local res, i, c, j;
  res := "";
  i := 1;
  while i <= Length(str) do
    c := str[i];
    if c = '\003' or c = '\007' then
      i := i + 1;
    elif c = '\033' then
      j := i + 1;
      if j <= Length(str) and str[j] = '[' then
        j := j + 1;
        if j <= Length(str) and IsDigitChar(str[j]) then
          j := j + 1;
          if j <= Length(str) and IsDigitChar(str[j]) then
            j := j + 1;
          fi;
          if j <= Length(str) and str[j] = 'm' then
            i := j + 1;
            continue;
          fi;
        fi;
      fi;
      i := i + 1;
    else
      Add(res, c);
      i := i + 1;
    fi;
  od;
  if '\n' in res or '\r' in res or '\t' in res then
    return NormalizedWhitespace(res);
  fi;
  return res;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_SIMPLE_STRING");

# A line printed whole, however wide: GAP's Print breaks lines longer than the screen.
\$VESK_PRINT_LINE := function(line)
  local chunk, n;
  chunk := QuoInt(SizeScreen()[1], 2);
  n := 0;
  while n + chunk <= Length(line) do
    Print(line{[n + 1 .. n + chunk]}, "\c");
    n := n + chunk;
  od;
  Print(line{[n + 1 .. Length(line)]}, "\n");
end;
Add(\$VESK_DATA.api, "$VESK_PRINT_LINE");

\$VESK_ESCAPE_MARKUP := function(str)
  local res, c;
  res := "";
  for c in str do
    if c = '&' then
      Append(res, "&amp;");
    elif c = '"' then
      Append(res, "&quot;");
    elif c = '<' then
      Append(res, "&lt;");
    elif c = '>' then
      Append(res, "&gt;");
    elif c = '\'' then
      Append(res, "&apos;");
    else
      Add(res, c);
    fi;
  od;
  return res;
end;
Add(\$VESK_DATA.api, "$VESK_ESCAPE_MARKUP");

# A script string literal: a help link's target comes from a manual's data and may hold quotes.
\$VESK_SCRIPT_STRING := function(str)
  local res, c, i;
  res := "'";
  for c in str do
    i := IntChar(c);
    if c = '\\' or c = '\'' or c = '"' or i < 32 or i = 127 then
      Append(res, "\\x");
      Append(res, LowercaseString(HexStringInt(256 + i){[2, 3]}));
    else
      Add(res, c);
    fi;
  od;
  Add(res, '\'');
  return res;
end;
Add(\$VESK_DATA.api, "$VESK_SCRIPT_STRING");

# A line of a manual's text without its terminal escapes ("\033[22m", "\033[1;34m").
\$VESK_HELP_PLAIN_LINE := function(str)
  local res, i, c;
  res := "";
  i := 1;
  while i <= Length(str) do
    c := str[i];
    if c = '\033' and i < Length(str) and str[i + 1] = '[' then
      i := i + 2;
      while i <= Length(str) and (IsDigitChar(str[i]) or str[i] = ';') do
        i := i + 1;
      od;
    elif c <> '\003' and c <> '\007' then
      Add(res, c);
    fi;
    i := i + 1;
  od;
  return res;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_PLAIN_LINE");

# The text of a help entry [ book, number ] as GAP's own screen viewer shows it: from the entry's
# line to the next section heading (underlined in the manuals' text), at most 400 lines.
\$VESK_HELP_TEXT := function(match)
  local info, data, lines, start, res, i;
  info := HELP_BOOK_INFO(match[1]);
  if info = fail then
    return "";
  fi;
  data := HELP_BOOK_HANDLER.(info.handler).HelpData(info, match[2], "text");
  if not IsRecord(data) or not IsBound(data.lines) then
    return "";
  fi;
  lines := data.lines;
  if IsString(lines) then
    lines := SplitString(lines, "\n");
  fi;
  start := 1;
  if IsBound(data.start) and IsPosInt(data.start) then
    start := data.start;
  fi;
  res := "";
  for i in [start .. Minimum(Length(lines), start + 399)] do
    if i > start and PositionSublist(lines[i], "\033[4m") <> fail then
      break;
    fi;
    Append(res, \$VESK_HELP_PLAIN_LINE(lines[i]));
    Add(res, '\n');
  od;
  return res;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_TEXT");

\$VESK_HELP_MAKE_URI := function(data)
  if IsString(data) then
    return Concatenation("gfile:", data);
  fi;
  return data;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_MAKE_URI");

\$VESK_HELP_PRINT_MATCHES := function(entries)
  local i, e;
  if Length(entries) = 0 then
    return;
  fi;
  if Length(entries) = 1 then
    e := entries[1];
    \$VESK_SEND_DATA("markup:Help: opening <a href=\"", \$VESK_ESCAPE_MARKUP(e[2]), "\">",
                     \$VESK_ESCAPE_MARKUP(e[1]), "</a>\n");
    if IsBound(\$VESK_HELP_DATA.remote) and \$VESK_HELP_DATA.remote = true then
      # GAP runs on another computer: the front end opens its own copy of the page when it
      # has the same manuals, else it shows this text.
      \$VESK_SEND_DATA("help-page:", GAPInfo.Version, "\n", e[2], "\n",
                       \$VESK_HELP_TEXT(e[3]));
    else
      \$VESK_SEND_DATA("script:openUrl(", \$VESK_SCRIPT_STRING(e[2]), ")");
    fi;
    return;
  fi;
  # GAP's own list, as its terminal shows it: every entry, numbered from 1.
  \$VESK_PRINT_LINE("Help: several entries match this topic - type ?2 to get match [2]");
  Print("\n");
  for i in [1 .. Length(entries)] do
    e := entries[i];
    \$VESK_SEND_DATA("markup:<a href=\"", \$VESK_ESCAPE_MARKUP(e[2]), "\">[", String(i), "] ",
                     \$VESK_ESCAPE_MARKUP(e[1]), "</a>\n");
  od;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_PRINT_MATCHES");

# Each entry is [ text, link target ].
\$VESK_HELP_DO_SHOW_MATCHES := function(matches)
  local entries, m, info, url, text;
  entries := [];
  for m in matches do
    info := HELP_BOOK_INFO(m[1]);
    if info <> fail then
      if not info.bookname in \$VESK_HELP_DATA.known_books then
        Add(\$VESK_HELP_DATA.known_books, info.bookname);
        \$VESK_SEND_BOOK_INFO(info);
      fi;
      url := HELP_BOOK_HANDLER.(info.handler).HelpData(info, m[2], "url");
      if url <> fail then
        text := \$VESK_HELP_SIMPLE_STRING(Concatenation(info.bookname, ": ",
                                                         info.entries[m[2]][1]));
        Add(entries, [ text, \$VESK_HELP_MAKE_URI(url), m ]);
      fi;
    fi;
  od;
  \$VESK_HELP_DATA.last_topics := entries;
  \$VESK_HELP_PRINT_MATCHES(entries);
  return entries;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_DO_SHOW_MATCHES");

\$VESK_HELP_SHOW_MATCHES := function(books, topic, frombegin)
  local x, exact, match, entries;
  x := HELP_GET_MATCHES(books, topic, frombegin);
  exact := x[1];
  match := x[2];
  if Length(exact) = 0 and Length(match) = 0 then
    Print("Help: no matching entry found\n");
    return false;
  fi;
  if Length(exact) = 1 or (Length(exact) = 0 and Length(match) = 1) then
    if Length(exact) = 0 then
      exact := match;
    fi;
    return Length(\$VESK_HELP_DO_SHOW_MATCHES([ exact[1] ])) > 0;
  fi;
  entries := \$VESK_HELP_DO_SHOW_MATCHES(Concatenation(exact, match));
  if Length(entries) = 0 then
    Print("Help: no matching entry found\n");
    return false;
  fi;
  return true;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_SHOW_MATCHES");

\$VESK_HELP_TOPIC := function(str)
  local origstr, p, book, topic, books, n, found;
  origstr := ShallowCopy(str);
  p := Position(str, ':');
  if p <> fail then
    book := str{[1 .. p - 1]};
    topic := str{[p + 1 .. Length(str)]};
  else
    book := "";
    topic := str;
  fi;
  book := SIMPLE_STRING(book);
  topic := SIMPLE_STRING(topic);
  books := Filtered(HELP_KNOWN_BOOKS[1], bn -> MATCH_BEGIN(bn, book));
  if Length(book) > 0 and Length(books) = 0 then
    Print("Help: None of the available books matches (try: '?books').\n");
    return;
  fi;
  if book = "" and topic = "" then
    \$VESK_HELP_TOPIC("Tutorial: Help");
    return;
  fi;
  if Length(topic) > 0 and ForAll(topic, IsDigitChar) then
    n := Int(topic);
    if n >= 1 and n <= Length(\$VESK_HELP_DATA.last_topics) then
      \$VESK_HELP_PRINT_MATCHES([ \$VESK_HELP_DATA.last_topics[n] ]);
    else
      Print("Help: No topic with number ", n, ".\n");
    fi;
    return;
  fi;
  if Length(topic) > 0 and topic[1] = '?' then
    found := \$VESK_HELP_SHOW_MATCHES(books,
                 NormalizedWhitespace(topic{[2 .. Length(topic)]}), false);
    return;
  fi;
  found := \$VESK_HELP_SHOW_MATCHES(books, topic, true);
  if not found and origstr in NAMES_SYSTEM_GVARS then
    Print("Help: '", origstr, "' is currently undocumented.\n",
          "      For details, try ?Undocumented Variables\n");
  elif not found and book = "" and
       ForAny(HELP_KNOWN_BOOKS[1], bn -> MATCH_BEGIN(bn, topic)) then
    Print("Help: Are you looking for a certain book? (Trying '?", origstr,
          ":' ...\n");
    \$VESK_HELP_TOPIC(Concatenation(origstr, ":"));
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_TOPIC");

# "?topic": help through the manuals' data and handlers, guarded like everything the script runs
# for the front end; an error there is said in one line and is no error of the input's.
\$VESK_HELP := function(str)
  if not \$VESK_GUARDED(\$VESK_HELP_TOPIC, [ str ])[1] then
    Print("Help: GAP's help system raised an error for this topic\n");
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_HELP");

# Help for a name without a word in the worksheet: the entries "?topic" would open, one line
# "#vesk-help <link>\t<title>" each (at most 100), the best match alone when there is one.
\$VESK_HELP_LINKS_OF := function(str)
  local p, book, topic, books, x, matches, m, info, url;
  p := Position(str, ':');
  if p <> fail then
    book := SIMPLE_STRING(str{[1 .. p - 1]});
    topic := SIMPLE_STRING(str{[p + 1 .. Length(str)]});
  else
    book := "";
    topic := SIMPLE_STRING(ShallowCopy(str));
  fi;
  books := Filtered(HELP_KNOWN_BOOKS[1], bn -> MATCH_BEGIN(bn, book));
  if topic = "" or Length(books) = 0 then
    return;
  fi;
  x := HELP_GET_MATCHES(books, topic, true);
  if Length(x[1]) = 1 then
    matches := x[1];
  elif Length(x[1]) = 0 and Length(x[2]) = 1 then
    matches := x[2];
  else
    matches := Concatenation(x[1], x[2]);
  fi;
  for m in matches{[1 .. Minimum(100, Length(matches))]} do
    info := HELP_BOOK_INFO(m[1]);
    if info <> fail then
      url := HELP_BOOK_HANDLER.(info.handler).HelpData(info, m[2], "url");
      if IsString(url) then
        # One line each, however long: the front end reads the title up to the line's end.
        \$VESK_PRINT_LINE(Concatenation("#vesk-help ", \$VESK_HELP_MAKE_URI(url), "\t",
            \$VESK_HELP_SIMPLE_STRING(Concatenation(info.bookname, ": ",
                                                    info.entries[m[2]][1]))));
      fi;
    fi;
  od;
end;
Add(\$VESK_DATA.api, "$VESK_HELP_LINKS_OF");

\$VESK_HELP_LINKS := function(str)
  \$VESK_GUARDED(\$VESK_HELP_LINKS_OF, [ str ]);
end;
Add(\$VESK_DATA.api, "$VESK_HELP_LINKS");

#############################################################################
##
##  Replacing GAP globals
##
\$VESK_BIND_NAMES := function(bind)
  local bindName, store, restore, hook;

  bindName := function(name, value)
    if IsBoundGlobal(name) then
      if IsReadOnlyGlobal(name) then
        MakeReadWriteGlobal(name);
      fi;
      UnbindGlobal(name);
    fi;
    BindGlobal(name, value);
  end;
  store := function(name)
    if IsBoundGlobal(name) and not IsBound(\$VESK_DATA.original_funcs.(name)) then
      \$VESK_DATA.original_funcs.(name) := ValueGlobal(name);
    fi;
  end;
  restore := function(name)
    if IsBoundGlobal(name) then
      if IsReadOnlyGlobal(name) then
        MakeReadWriteGlobal(name);
      fi;
      UnbindGlobal(name);
    fi;
    if IsBound(\$VESK_DATA.original_funcs.(name)) then
      BindGlobal(name, \$VESK_DATA.original_funcs.(name));
      Unbind(\$VESK_DATA.original_funcs.(name));
    fi;
  end;

  Info(InfoVESK, 3, "$VESK_BIND_NAMES");
  if bind then
    # GAP 4.12's colour prompt installs its own hooks and writes escapes.
    if IsBoundGlobal("EndLineHook") then
      UnbindGlobal("EndLineHook");
    fi;
    # An ordinary writable global: a workspace saved with it must load again.
    # A hidden command's prompts: the frame around its output, then control lines again.
    hook := function()
      local data, next, t, m;
      data := \$VESK_DATA;
      t := Runtime();
      m := TotalMemoryAllocated();
      \$VESK_UNCOUNT();
      if Length(data.next_prompt) > 0 then
        # A hidden command's errors are no input's.
        data.errors_seen := \$VESK_ERROR_COUNT();
        next := Remove(data.next_prompt, 1);
        if next = "open-output" then
          data.frames.open("output:");
        else
          if next = "close-frame" then
            data.frames.close();
          fi;
          \$VESK_RESTORE_COUNTS();
          \$VESK_READ_CONTROL();
        fi;
      else
        \$VESK_NEXT_READ();
      fi;
      # In place: a new list would itself be memory the hook leaves uncounted.
      t := Runtime() - t;
      m := TotalMemoryAllocated() - m;
      data.uncounted[1] := data.uncounted[1] + t;
      data.uncounted[2] := data.uncounted[2] + m;
    end;
    if IsBoundGlobal("PrintPromptHook") and IsReadOnlyGlobal("PrintPromptHook") then
      MakeReadWriteGlobal("PrintPromptHook");
    fi;
    ASS_GVAR("PrintPromptHook", hook);
    store("ColorPrompt");
    bindName("ColorPrompt", function(arg)
      if Length(arg) > 0 and arg[1] = true then
        Print("# ColorPrompt() ignored\n");
      fi;
    end);
    store("ANSI_COLORS");
    bindName("ANSI_COLORS", false);
    store("PAGER_BUILTIN");
    bindName("PAGER_BUILTIN", \$VESK_PAGER);
    store("PAGER_EXTERNAL");
    bindName("PAGER_EXTERNAL", \$VESK_PAGER);
    # Quitting a break loop back to the top level makes GAP's reader keep the number of the line
    # that failed for the next one: the front end is told the numbers GAP gives.
    store("OnQuit");
    bindName("OnQuit", function()
      local data;
      data := ValueGlobal("$VESK_DATA");
      if IsBound(data.original_funcs.OnQuit) then
        data.original_funcs.OnQuit();
      fi;
      if data.break_prompted and \$VESK_ERROR_LEVEL() = 0 then
        data.stdin_kept := true;
      fi;
    end);
  else
    if IsBoundGlobal("PrintPromptHook") then
      if IsReadOnlyGlobal("PrintPromptHook") then
        MakeReadWriteGlobal("PrintPromptHook");
      fi;
      UnbindGlobal("PrintPromptHook");
    fi;
    restore("ColorPrompt");
    restore("PAGER_BUILTIN");
    restore("PAGER_EXTERNAL");
    restore("OnQuit");
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_BIND_NAMES");

\$VESK_INIT := function()
  Info(InfoVESK, 3, "$VESK_INIT");
  \$VESK_TAKE_KEY();
  # Errors before the first prompt (a workspace's own) are no input's.
  \$VESK_DATA.errors_seen := \$VESK_ERROR_COUNT();
  \$VESK_SEND_DATA("status:started");
  \$VESK_BIND_NAMES(true);
  \$VESK_SEND_GLOBALS();
end;
Add(\$VESK_DATA.api, "$VESK_INIT");

\$VESK_DEINIT := function()
  \$VESK_BIND_NAMES(false);
  Info(InfoVESK, 3, "$VESK_DEINIT");
end;
Add(\$VESK_DATA.api, "$VESK_DEINIT");

\$VESK_RESET := function()
  local name;
  Info(InfoVESK, 3, "$VESK_RESET");
  \$VESK_DEINIT();
  for name in \$VESK_DATA.api do
    if IsBoundGlobal(name) then
      if IsReadOnlyGlobal(name) then
        MakeReadWriteGlobal(name);
      fi;
      UnbindGlobal(name);
    fi;
  od;
end;

\$VESK_INIT();
