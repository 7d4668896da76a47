// The debugger's lexer: one console line at a time, cut into tokens.
#include "ddb/ddb.h"
#include "kern/systm.h"

// Cuts the current line into tokens on demand. db_read_token returns the pushed-back token if
// there is one and otherwise lets db_lex scan; a token's text or number stays in db_tok_string or
// db_tok_number until a later token replaces it. Callers look one token ahead and return what they
// do not want, and there is a single slot for that. Once the line is used up, further reads keep
// giving tEOL.
KERNEL_BEGIN

char db_tok_string[TOK_STRING_SIZE];
db_sval_t db_tok_number;
int32_t db_radix = 16;

namespace {

char db_line[DB_LEX_LINE_SIZE];
const char *db_lp, *db_endlp;
int db_look_char;	/* pushed-back character, 0 for none */
int db_look_token;	/* pushed-back token, 0 for none */

int
db_read_char()
{
	if (db_look_char != 0) {
		int c = db_look_char;
		db_look_char = 0;
		return c;
	}
	if (db_lp >= db_endlp)
		return -1;
	return static_cast<unsigned char>(*db_lp++);
}

void
db_unread_char(int c)
{
	db_look_char = c;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int
db_lex()
{
	int c = db_read_char();
	while (c == -1 || c < 33 || c > 126) {
		if (c == '\n' || c == -1)
			return tEOL;
		c = db_read_char();
	}

	if (is_digit(c)) {
		uint32_t r = static_cast<uint32_t>(db_radix), value = 0;
		// A prefix overrides db_radix: 0t10 is ten, while a plain 10 is sixteen in the default
		// radix. A leading 0 without a prefix letter adds nothing to the value.
		if (c == '0') {
			c = db_read_char();
			if (c == 'o' || c == 'O') {
				r = 8;
				c = db_read_char();
			} else if (c == 't' || c == 'T') {
				r = 10;
				c = db_read_char();
			} else if (c == 'x' || c == 'X') {
				r = 16;
				c = db_read_char();
			}
		}
		for (;;) {
			uint32_t digit;
			if (c >= '0' && c <= (r == 8 ? '7' : '9'))
				digit = static_cast<uint32_t>(c - '0');
			else if (r == 16 && c >= 'a' && c <= 'f')
				digit = static_cast<uint32_t>(c - 'a' + 10);
			else if (r == 16 && c >= 'A' && c <= 'F')
				digit = static_cast<uint32_t>(c - 'A' + 10);
			else
				break;
			value = value * r + digit;
			c = db_read_char();
		}
		db_tok_number = static_cast<db_sval_t>(value);
		// Refuses a number that runs into a letter or an unfit digit, such as 0o18, instead of
		// splitting it into two tokens.
		if (is_digit(c) || is_letter(c) || c == '_')
			db_error("Bad character in number\n");
		db_unread_char(c);
		return tNUMBER;
	}

	if (is_letter(c) || c == '_' || c == '\\') {
		char *cp = db_tok_string;
		for (;;) {
			// The character after a backslash is taken literally, so a\.b is the single identifier
			// a.b.
			if (c == '\\') {
				c = db_read_char();
				if (c == '\n' || c == -1)
					db_error("Bad escape\n");
			}
			if (cp == db_tok_string + TOK_STRING_SIZE - 1)
				db_error("String too long\n");
			*cp++ = static_cast<char>(c);
			c = db_read_char();
			if (!(is_letter(c) || is_digit(c) || c == '_' || c == '\\' || c == ':'))
				break;
		}
		*cp = '\0';
		db_unread_char(c);
		return tIDENT;
	}

	switch (c) {
	case '+': return tPLUS;
	case '-': return tMINUS;
	case '.':
		c = db_read_char();
		if (c == '.')
			return tDOTDOT;
		db_unread_char(c);
		return tDOT;
	case '*': return tSTAR;
	case '/': return tSLASH;
	case '=': return tEQ;
	case '(': return tLPAREN;
	case ')': return tRPAREN;
	case '%': return tPCT;
	case '#': return tHASH;
	case ',': return tCOMMA;
	case '"': return tDITTO;
	case '$': return tDOLLAR;
	case '!': return tEXCL;
	case '<':
		c = db_read_char();
		if (c == '<')
			return tSHIFT_L;
		break;
	case '>':
		c = db_read_char();
		if (c == '>')
			return tSHIFT_R;
		break;
	}
	// A lone '<' or '>' ends up here too. The line is dropped but control returns, so the caller
	// gets tBAD and then tEOL.
	db_printf("Bad character\n");
	db_flush_lex();
	return tBAD;
}

} // namespace

int
db_read_line(void)
{
	int n = db_readline(db_line, DB_LEX_LINE_SIZE);
	db_lp = db_line;
	db_endlp = db_line + n;
	return n;
}

void
db_set_line(const char *text)
{
	size_t n = strlcpy(db_line, text, sizeof db_line);
	// strlcpy returns the full source length, so for a text that was cut n must come down to what
	// was stored.
	if (n >= sizeof db_line)
		n = sizeof db_line - 1;
	db_lp = db_line;
	db_endlp = db_line + n;
	db_look_char = 0;
	db_look_token = 0;
}

void
db_flush_lex(void)
{
	// Equal pointers make the next read report the end of the line.
	db_lp = db_endlp = db_line;
	db_look_char = 0;
	db_look_token = 0;
}

int
db_read_token(void)
{
	if (db_look_token != 0) {
		int t = db_look_token;
		db_look_token = 0;
		return t;
	}
	return db_lex();
}

void
db_unread_token(int t)
{
	db_look_token = t;
}

KERNEL_END
