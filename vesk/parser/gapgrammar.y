/* The GAP input check: an LALR(1) recogniser for what a worksheet user types. It builds nothing;
 * it answers complete, incomplete (the input ran out) or wrong, with positions and messages. */

%require "3.2"
%define api.prefix {gap_}
%define api.pure full
%define api.value.type {int}
%define api.location.type {vesk::parser::Location}
%define parse.error custom
%locations
%param {vesk::parser::Lexer *lexer}

%code requires {
#include "vesk/parser/lexer.h"
}

%code {
#include "vesk/parser/gapwords.h"

#include <algorithm>
#include <initializer_list>

namespace {
int gap_lex(GAP_STYPE *, vesk::parser::Location *loc, vesk::parser::Lexer *lexer)
{
    const int token = lexer->nextToken(*loc);
    return token < 0 ? 0 : token; // a lexical error ends the input
}

void reportError(vesk::parser::Lexer *lexer, const vesk::parser::Location &loc, const QString &msg)
{
    if (lexer->atEnd) {
        // The input only ran out: the user is still typing.
        lexer->status = vesk::Incomplete;
        return;
    }
    if (lexer->errorReported) {
        // The lexer's own error stands for this place.
        lexer->errorReported = false;
        return;
    }
    vesk::ParseError e;
    e.line = loc.first_line;
    e.firstColumn = loc.first_column;
    e.lastColumn = loc.last_column;
    e.message = msg;
    lexer->errors.append(e);
    lexer->status = vesk::Errors;
}

void gap_error(vesk::parser::Location *loc, vesk::parser::Lexer *lexer, const char *msg)
{
    reportError(lexer, *loc, QString::fromLatin1(msg));
}
} // namespace

#define YY_(Msgid) vesk::parser::translate(Msgid)
/* The stack never grows: deeply nested input ends in "memory exhausted". */
#define YYINITDEPTH 200
#define YYMAXDEPTH 200
}

%token REC 258 "rec"
%token LOCAL 259 "local"
%token FUNCTION 260 "function"
%token END 261 "end"
%token MAPTO 262 "->"
%token FOR 263 "for"
%token IN 264 "in"
%token DO 265 "do"
%token OD 266 "od"
%token WHILE 267 "while"
%token REPEAT 268 "repeat"
%token UNTIL 269 "until"
%token IF 270 "if"
%token THEN 271 "then"
%token ELSE 272 "else"
%token ELIF 273 "elif"
%token FI 274 "fi"
%token RETURN 275 "return"
%token BREAK 276 "break"
%token QUIT 277 "quit"
%token QQUIT 278 "QUIT"
%token FALSE 279 "false"
%token TRUE 280 "true"
%token SAVEWORKSPACE 281 "SaveWorkspace"
%token ISBOUND 282 "IsBound"
%token UNBIND 283 "Unbind"
%token IDENTIFIER 284 "identifier"
%token CHARACTER 285 "character"
%token STRING 286 "string"
%token INTEGER 287 "integer"
%token ASSIGN 288 ":="
%token BANGDOT 289 "!."
%token BANGBRACKET 290 "!["
%token DOTDOT 291 ".."
%token LE 292 "<="
%token GE 293 ">="
%token NE 294 "<>"
%token MOD 295 "mod"
%token NOT 296 "not"
%token AND 297 "and"
%token OR 298 "or"
/* GAP 4.12 */
%token CONTINUE 299 "continue"
%token ATOMIC 300 "atomic"
%token READONLY 301 "readonly"
%token READWRITE 302 "readwrite"
%token DOTDOTDOT 303 "..."
%token FLOAT 304 "float"
%token ';' '(' ')' ',' '~' '.' '[' ']' '{' '}' ':' '=' '<' '>' '+' '-' '*' '/' '^'

%start Program

%%

Program:
    %empty
  | non_empty_program
  ;

non_empty_program:
    ';'
  | non_empty_program ';'
  | non_empty_program statement ';'
  | non_empty_program error ';'
  | statement ';'
  | error ';'
  ;

/* Bodies of functions, loops and conditionals recover from errors only at the top level: a
   state that can shift "error" has no default reduction, and the messages inside a body (such as
   an "if" closed by "od") name what may close it. */
Block:
    %empty
  | non_empty_block
  ;

non_empty_block:
    ';'
  | non_empty_block ';'
  | non_empty_block statement ';'
  | statement ';'
  ;

statement:
    expression
  | Assignment
  | Loop
  | Conditional
  | "return"
  | "return" expression
  | "break"
  | "quit"
  | "QUIT"
  | unbind
  | "continue"
  | Atomic
  ;

ShortFunction:
    "identifier" "->" expression
  | '{' lambda_args '}' "->" expression
  ;

Function:
    "function" '(' funcdef_args ')' funcdef_local Block "end"
  | "atomic" "function" '(' funcdef_args ')' funcdef_local Block "end"
  ;

funcdef_local:
    %empty
  | "local" funcdef_arglist ';'
  ;

funcdef_args:
    %empty
  | param_list
  | param_list "..."
  ;

lambda_args:
    %empty
  | param_list
  | param_list "..."
  ;

funcdef_arglist:
    "identifier"
  | funcdef_arglist ',' "identifier"
  ;

param:
    "identifier"
  | "readonly" "identifier"
  | "readwrite" "identifier"
  ;

param_list:
    param
  | param_list ',' param
  ;

Loop:
    "for" Lvalue "in" expression "do" Block "od"
  | "while" expression "do" Block "od"
  | "repeat" Block "until" expression
  ;

Atomic:
    "atomic" atomic_list "do" Block "od"
  ;

atomic_list:
    atomic_elm
  | atomic_list ',' atomic_elm
  ;

atomic_elm:
    Lvalue
  | "readonly" Lvalue
  | "readwrite" Lvalue
  ;

Conditional:
    "if" expression "then" Block "fi"
  | "if" expression "then" Block "else" Block "fi"
  | "if" expression "then" Block elif_block "fi"
  | "if" expression "then" Block elif_block "else" Block "fi"
  ;

elif_block:
    "elif" expression "then" Block
  | elif_block "elif" expression "then" Block
  ;

Assignment:
    Lvalue ":=" expression
  ;

/* SaveWorkspace is a function of GAP's library, called and named like any other. */
Lvalue:
    '~'
  | "identifier"
  | "SaveWorkspace"
  | Lvalue '.' "identifier"
  | Lvalue '.' "integer"
  | Lvalue '.' '(' expression ')'
  | Lvalue '[' expression ']'
  | Lvalue '{' expression '}'
  | FunctionCall
  | Lvalue "!." "identifier"
  | Lvalue "!." "integer"
  | Lvalue "!." '(' expression ')'
  | Lvalue "![" expression ']'
  | Lvalue '[' expression ',' expression ']'
  ;

/* GAP takes an empty list of options: f(:), f(x :). */
FunctionCall:
    Lvalue '(' expr_list ')'
  | Lvalue '(' expr_list ':' ')'
  | Lvalue '(' expr_list ':' func_opt_list ')'
  ;

func_opt_list:
    opt_name
  | opt_name ":=" expression
  | func_opt_list ',' opt_name
  | func_opt_list ',' opt_name ":=" expression
  ;

opt_name:
    "identifier"
  | '(' expression ')'
  ;

unbind:
    "Unbind" '(' Lvalue ')'
  ;

expression:
    ShortFunction
  | Logical
  ;

Logical:
    And
  | Logical "or" And
  ;

And:
    Rel
  | And "and" Rel
  ;

Rel:
    Sum
  | Sum RelOp Sum
  | "not" Rel
  ;

RelOp:
    '=' | "<>" | '<' | '>' | "<=" | ">=" | "in"
  ;

Sum:
    Product
  | Sum SumOp Product
  ;

SumOp:
    '+' | '-'
  ;

Product:
    Power
  | Product ProductOp Power
  ;

ProductOp:
    '*' | '/' | "mod"
  ;

Power:
    power_operand
  | power_operand '^' power_operand
  ;

power_operand:
    Atom
  | '+' power_operand
  | '-' power_operand
  ;

isbound:
    "IsBound" '(' Lvalue ')'
  ;

Atom:
    "integer"
  | Lvalue
  | '(' expression ')'
  | Permutation
  | "character"
  | "string"
  | Function
  | List
  | Record
  | isbound
  | "true"
  | "false"
  | "float"
  | Selected
  ;

/* GAP 4.12 applies selectors and calls to literals too: [1,2][1], "abc"[2], rec(a:=1).a,
   function(x) ... end(3), (f)(x). */
Selected:
    selectable selector
  | Selected selector
  ;

selectable:
    "integer"
  | "float"
  | "character"
  | "true"
  | "false"
  | List
  | "string"
  | Record
  | Function
  | '(' expression ')'
  ;

selector:
    '.' "identifier"
  | '.' "integer"
  | '.' '(' expression ')'
  | '[' expression ']'
  | '[' expression ',' expression ']'
  | '{' expression '}'
  | '(' expr_list ')'
  | '(' expr_list ':' ')'
  | '(' expr_list ':' func_opt_list ')'
  | "!." "identifier"
  | "!." "integer"
  | "!." '(' expression ')'
  | "![" expression ']'
  ;

Permutation:
    '(' perm_elms ')'
  | Permutation '(' perm_elms ')'
  ;

perm_elms:
    %empty
  | expression ',' non_empty_expr_list
  ;

List:
    '[' expression ".." expression ']'
  | '[' expression ',' expression ".." expression ']'
  | '[' ',' list_elms ']'
  | '[' expression ',' ',' list_elms ']'
  | '[' expression ',' expression ',' list_elms ']'
  | '[' expression ',' expression ']'
  | '[' expression ']'
  | '[' expression ',' ']'
  | '[' ']'
  ;

list_elms:
    maybe_expression
  | list_elms ',' maybe_expression
  ;

maybe_expression:
    %empty
  | expression
  ;

expr_list:
    %empty
  | non_empty_expr_list
  ;

non_empty_expr_list:
    expression
  | non_empty_expr_list ',' expression
  ;

Record:
    "rec" '(' rec_elms ')'
  ;

rec_elms:
    %empty
  | non_empty_rec_elms
  | non_empty_rec_elms ','
  ;

rec_name:
    "identifier"
  | "integer"
  | '(' expression ')'
  ;

non_empty_rec_elms:
    ',' rec_name ":=" expression
  | rec_name ":=" expression
  | non_empty_rec_elms ',' rec_name ":=" expression
  | non_empty_rec_elms ',' ',' rec_name ":=" expression
  ;

%%

namespace {
// The tokens the parser could have taken where it stopped.
struct Expected {
    explicit Expected(const yypcontext_t *ctx)
        : count(yypcontext_expected_tokens(ctx, kinds, YYNTOKENS))
    {
    }
    bool operator()(yysymbol_kind_t kind) const
    {
        return std::find(kinds, kinds + std::max(count, 0), kind) != kinds + std::max(count, 0);
    }
    yysymbol_kind_t kinds[YYNTOKENS];
    int count;
};

// The innermost of `kinds` on the parser's stack (state 0 is at its bottom, and only there).
yysymbol_kind_t innermost(const yypcontext_t *ctx, std::initializer_list<yysymbol_kind_t> kinds)
{
    for (const yy_state_t *s = ctx->yyssp; *s != 0; --s) {
        const auto kind = yysymbol_kind_t(yystos[*s]);
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
            return kind;
    }
    return YYSYMBOL_YYEMPTY;
}

// A message in the style of GAP's reader, from what the parser expected here. GAP's reader
// retraced (gapwords.h) words most errors exactly; this is for the rest.
const char *gapStyleMessage(const yypcontext_t *ctx)
{
    const Expected expects(ctx);
    if (expects(YYSYMBOL_FI))
        return "Syntax error: while parsing an 'if' statement: statement or 'fi' expected";
    if (expects(YYSYMBOL_END))
        return "Syntax error: while parsing a function: statement or 'end' expected";
    if (expects(YYSYMBOL_UNTIL))
        return "Syntax error: while parsing a 'repeat' loop: statement or 'until' expected";
    if (expects(YYSYMBOL_OD)) {
        switch (innermost(ctx, {YYSYMBOL_FOR, YYSYMBOL_WHILE, YYSYMBOL_ATOMIC})) {
            case YYSYMBOL_FOR:
                return "Syntax error: while parsing a 'for' loop: statement or 'od' expected";
            case YYSYMBOL_ATOMIC:
                return "Syntax error: while parsing an atomic block: statement or 'od' expected";
            default:
                return "Syntax error: while parsing a 'while' loop: statement or 'od' expected";
        }
    }
    if (expects(YYSYMBOL_INTEGER))
        return "Syntax error: expression expected";
    static const struct {
        yysymbol_kind_t kind;
        const char *message;
    } single[] = {
        {YYTRANSLATE(')'), "Syntax error: ) expected"},
        {YYTRANSLATE(']'), "Syntax error: ] expected"},
        {YYTRANSLATE('}'), "Syntax error: } expected"},
        {YYSYMBOL_THEN, "Syntax error: then expected"},
        {YYSYMBOL_DO, "Syntax error: do expected"},
        {YYSYMBOL_IN, "Syntax error: in expected"},
        {YYSYMBOL_ASSIGN, "Syntax error: := expected"},
        {YYSYMBOL_MAPTO, "Syntax error: -> expected"},
        {YYTRANSLATE('('), "Syntax error: ( expected"},
        {YYTRANSLATE(';'), "Syntax error: ; expected"},
        {YYSYMBOL_IDENTIFIER, "Syntax error: identifier expected"},
    };
    for (const auto &s : single) {
        if (expects(s.kind))
            return s.message;
    }
    return "Syntax error";
}
} // namespace

static int yyreport_syntax_error(const yypcontext_t *ctx, vesk::parser::Lexer *lexer)
{
    reportError(lexer, *yypcontext_location(ctx), QString::fromLatin1(gapStyleMessage(ctx)));
    return 0;
}

namespace vesk {

ParseStatus parse(const QStringList &lines, ParseResult &result, QList<ParseError> &errors)
{
    parser::Lexer lexer(lines.join(QLatin1Char('\n')));
    gap_parse(&lexer);
    result.lines = lexer.lines;
    errors = lexer.errors;
    parser::useGapWords(lexer.text, errors);
    return ParseStatus(lexer.status);
}

} // namespace vesk
