#############################################################################
##
##  vesk.g -- the GAP side of the VESK worksheet protocol.
##
##  Read by GAP through restore.g. Frames on standard output:
##    "@VESK" <key> "@v" <kind>:<body> "@VESK" <key> "@e"
##  where <key> is the session key the front end draws for every start and
##  hands over in the environment variable VESK_SESSION_KEY.
##  with the kinds prompt:, output:, script:, markup:, status:,
##  globals-added:, globals-deleted: (and result-error:, shown as text).
##
##  After each prompt frame the prompt hook reads control lines from standard
##  input, "#vesk" and words: "width=N" (SizeScreen), "names" (report the
##  user's names at the next prompt), "batch=N" (the next N prompts read no
##  control line: N + 1 input lines follow at once), "break=0" or "break=1"
##  (GAP's break loop after an error, BreakOnError), "go" (the user's input
##  line follows). GAP's read-eval loop sees only the user's lines. After an
##  error inside a batch the rest of the batch is read and dropped, and a
##  "status:batch-stopped" frame comes before the next prompt frame. A prompt
##  that ends an input in which GAP reported an error follows a "status:error"
##  frame: the front end never guesses failure from printed text.
##
##  Global names start with "$", which GAP 4.12 reads only when escaped.
##
#############################################################################

\$VESK_VERSION := "1.9.7";
\$VESK_API_VERSION := "1.7";

\$VESK_DATA := rec(
  debug := false,
  original_funcs := rec(),
  next_prompt := [],
  frames := fail,
  globals := [],
  values := rec(),
  # the names bound before the user typed anything: not the user's variables
  hidden := fail,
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
  # Prompts of the current batch still to come (its last one included), and GAP's error count
  # at its start.
  batch_left := 0,
  batch_errors := 0,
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

# Takes this start's key from the environment and removes it from GAPInfo, where the user's
# own output (GAPInfo;) would show it.
\$VESK_TAKE_KEY := function()
  local name, env, key, without, info;
  name := "VESK_SESSION_KEY";
  env := KERNEL_INFO().ENVIRONMENT;
  key := "";
  if IsRecord(env) and IsBound(env.(name)) and IsString(env.(name))
      and ForAll(env.(name), c -> c in "0123456789abcdef") then
    key := ShallowCopy(env.(name));
  fi;
  without := function(r)
    local c, n;
    c := rec();
    for n in RecNames(r) do
      if n <> name then
        c.(n) := r.(n);
      fi;
    od;
    return MakeImmutable(c);
  end;
  if IsRecord(GAPInfo.SystemEnvironment) and IsBound(GAPInfo.SystemEnvironment.(name)) then
    GAPInfo.SystemEnvironment := without(GAPInfo.SystemEnvironment);
  fi;
  if IsRecord(GAPInfo.KernelInfo.ENVIRONMENT)
      and IsBound(GAPInfo.KernelInfo.ENVIRONMENT.(name)) then
    info := ShallowCopy(GAPInfo.KernelInfo);
    info.ENVIRONMENT := without(info.ENVIRONMENT);
    GAPInfo.KernelInfo := MakeImmutable(info);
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
##  Global names
##
# One line about a value for the variables panel: its kind and a view cut to one line. Large
# lists and records are summarised rather than viewed, so a description never costs much.
\$VESK_DESCRIBE := function(v)
  local kind, view;
  if IsFunction(v) then
    kind := "function";
  elif IsString(v) and Length(v) > 0 then
    kind := "string";
  elif IsInt(v) then
    kind := "integer";
  elif IsRat(v) then
    kind := "rational";
  elif IsPerm(v) then
    kind := "permutation";
  elif IsGroup(v) then
    kind := "group";
  elif IsField(v) then
    kind := "field";
  elif IsRing(v) then
    kind := "ring";
  elif IsBool(v) then
    kind := "boolean";
  elif IsRecord(v) then
    kind := "record";
  elif IsList(v) then
    kind := "list";
  else
    kind := "object";
  fi;
  if IsRecord(v) then
    view := Concatenation("rec( ", JoinStringsWithSeparator(List(RecNames(v), String), ", "),
                          " )");
  elif IsList(v) and not IsString(v) and Length(v) > 30 then
    view := Concatenation("list of length ", String(Length(v)));
  elif IsString(v) and Length(v) > 200 then
    view := Concatenation("string of length ", String(Length(v)));
  else
    view := ViewString(v);
  fi;
  view := NormalizedWhitespace(view);
  if Length(view) > 120 then
    view := Concatenation(view{[1 .. 117]}, "...");
  fi;
  return Concatenation(kind, ": ", view);
end;
Add(\$VESK_DATA.api, "$VESK_DESCRIBE");

# Describes the user's variables that are new or hold another object than last time.
\$VESK_SEND_VARIABLES := function(names)
  local text, count, name, v, old;
  old := \$VESK_DATA.values;
  \$VESK_DATA.values := rec();
  text := "variables:";
  count := 0;
  for name in names do
    if Length(name) > 6 and name{[1 .. 6]} = "$VESK_" or not IsBoundGlobal(name)
        or name in \$VESK_DATA.hidden then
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
    \$VESK_DATA.hidden := \$VESK_DATA.globals;
  fi;
  \$VESK_DATA.values := rec();
  \$VESK_SEND_VARIABLES(\$VESK_DATA.globals);
end;
Add(\$VESK_DATA.api, "$VESK_SEND_GLOBALS_FIRST_TIME");

\$VESK_SEND_GLOBALS := function()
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
Add(\$VESK_DATA.api, "$VESK_SEND_GLOBALS");

\$VESK_RESEND_GLOBALS := function()
  \$VESK_DATA.globals_sent := false;
  \$VESK_SEND_GLOBALS();
end;
Add(\$VESK_DATA.api, "$VESK_RESEND_GLOBALS");

#############################################################################
##
##  The command entry point
##
\$VESK_EXEC_COMMAND := function(arg)
  local name;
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

# Reads control lines until "go". They never reach GAP's reader: no statement, no line in a
# LogTo transcript. Standard input at its end: GAP's reader sees that end too.
\$VESK_READ_CONTROL := function()
  local line, words, go, word, width;
  go := false;
  while not go do
    line := READ_LINE_FILE(0);
    if line = fail then
      return;
    fi;
    words := SplitString(line, " ", "\r\n");
    if Length(words) = 0 or words[1] <> "#vesk" then
      # Out of step with the front end: this line was meant for the reader and is lost.
      Print("#W  VESK: an input line arrived out of step and was not run\n");
      return;
    fi;
    for word in words do
      if word = "go" then
        go := true;
      elif word = "names" then
        \$VESK_DATA.report_names := true;
      elif Length(word) in [ 7 .. 13 ] and word{[1 .. 6]} = "batch="
          and ForAll(word{[7 .. Length(word)]}, IsDigitChar) then
        \$VESK_DATA.batch_left := Int(word{[7 .. Length(word)]}) + 1;
        \$VESK_DATA.batch_errors := \$VESK_ERROR_COUNT();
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
  od;
end;
Add(\$VESK_DATA.api, "$VESK_READ_CONTROL");

# The prompt frame. While a LogTo or OutputLogTo transcript is open, the prompt goes through
# GAP's printer as a terminal's prompt does, for the transcript to hold it. Otherwise the frame is
# one write: at every input of a Run All that saves GAP two system calls and the front end two
# wake-ups. GAP's printer is flushed first, so that output without a line end stays before it.
\$VESK_PROMPT_FRAME := function()
  local frames;
  frames := \$VESK_DATA.frames;
  if \$VESK_DATA.output_logging or ISB_GVAR("IN_LOGGING_MODE")
      and not IsIdenticalObj(VAL_GVAR("IN_LOGGING_MODE"), false) then
    frames.open_prompt();
    PRINT_CPROMPT(CPROMPT());
    frames.close();
  else
    Print("\c");
    frames.prompt(CPROMPT());
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_PROMPT_FRAME");

# A prompt of GAP's reader: the prompt frame, the names asked for, then the control lines.
\$VESK_PROMPT := function()
  local data;
  data := \$VESK_DATA;
  \$VESK_REPORT_ERRORS();
  \$VESK_PROMPT_FRAME();
  if data.report_names then
    data.report_names := false;
    \$VESK_SEND_GLOBALS();
  fi;
  \$VESK_READ_CONTROL();
end;
Add(\$VESK_DATA.api, "$VESK_PROMPT");

# A prompt inside a batch: its line is already on its way, so no control line is read. After an
# error no further line of the batch may run: they are read and dropped, and the front end told
# (also after the last line, so that it knows of every input whether it failed).
\$VESK_BATCH_PROMPT := function()
  local data;
  data := \$VESK_DATA;
  data.batch_left := data.batch_left - 1;
  if \$VESK_ERROR_COUNT() <> data.batch_errors then
    while data.batch_left > 0 do
      data.batch_left := data.batch_left - 1;
      if READ_LINE_FILE(0) = fail then
        data.batch_left := 0;
      fi;
    od;
    \$VESK_SEND_DATA("status:batch-stopped");
    \$VESK_PROMPT();
  elif data.batch_left = 0 then
    \$VESK_PROMPT();
  else
    \$VESK_PROMPT_FRAME();
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_BATCH_PROMPT");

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

\$VESK_HELP := function(str)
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
    \$VESK_HELP("Tutorial: Help");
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
    \$VESK_HELP(Concatenation(origstr, ":"));
  fi;
end;
Add(\$VESK_DATA.api, "$VESK_HELP");

# Help for a name without a word in the worksheet: the entries "?topic" would open, one line
# "#vesk-help <link>\t<title>" each (at most 100), the best match alone when there is one.
\$VESK_HELP_LINKS := function(str)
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
          \$VESK_READ_CONTROL();
        fi;
      elif data.batch_left > 0 then
        \$VESK_BATCH_PROMPT();
      else
        \$VESK_PROMPT();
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
