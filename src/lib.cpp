#include "lib.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "quote.hpp"

namespace vandrel {

namespace {

using pm::Delimiter;
using pm::Span;
using pm::TokenStream;
using pm::TokenTree;

constexpr std::string_view kGuardMessage =
    "#[vandrel] attribute can be used only with procedural macros\n"
    "\n"
    "  = hint: if you are really sure that #[vandrel] should be applied to "
    "this exact function, use #[vandrel(allow_not_macro)]\n";

bool any_path_is(const std::vector<Attribute>& attrs,
                 std::initializer_list<std::string_view> names) {
  for (const Attribute& attr : attrs) {
    for (std::string_view name : names) {
      if (attr.path_is_ident(name)) return true;
    }
  }
  return false;
}

// `|| body`
void push_closure(TokenStream& out, const TokenTree& body) {
  pm::quote::push_or_or(out);
  out.push(body);
}

}  // namespace

TokenStream Error::into_compile_error() && {
  TokenStream out;
  out.reserve(3);
  pm::quote::push_ident(out, "compile_error", span_);
  pm::quote::push_bang(out, span_);
  TokenStream message;
  message.push(pm::Literal::string(message_, span_));
  pm::quote::push_group(out, Delimiter::Brace, std::move(message), span_);
  return out;
}

bool is_proc_macro(const std::vector<Attribute>& attrs) {
  return any_path_is(attrs,
                     {"proc_macro", "proc_macro_derive", "proc_macro_attribute"});
}

bool detect_proc_macro_hack(const std::vector<Attribute>& attrs) {
  return any_path_is(attrs, {"proc_macro_hack"});
}

TokenStream gen_body(const TokenTree& body, const Settings& settings) {
  // The closure, then `, flag`: at most 9 + 1 + 2 trees.
  TokenStream closure;
  closure.reserve(12);
  if (settings.is_set(Setting::AssertUnwindSafe)) {
    pm::quote::push_global_path(closure, {"std", "panic", "AssertUnwindSafe"});
    TokenStream wrapped;
    wrapped.reserve(3);
    push_closure(wrapped, body);
    pm::quote::push_group(closure, Delimiter::Parenthesis, std::move(wrapped));
  } else {
    push_closure(closure, body);
  }

  TokenStream call_args = std::move(closure);
  pm::quote::push_comma(call_args);
  pm::quote::push_bool(call_args, settings.is_set(Setting::ProcMacroHack));

  TokenStream call;
  call.reserve(7);
  pm::quote::push_global_path(call, {"vandrel2", "entry_point"});
  pm::quote::push_group(call, Delimiter::Parenthesis, std::move(call_args));
  return call;
}

Result<TokenStream> impl_vandrel(TokenStream args, TokenStream item) {
  Result<ParsedItem> parsed = parse_input(std::move(item));
  if (!parsed.has_value()) return std::move(parsed.error());

  Result<Settings> parsed_settings = parse_settings(std::move(args));
  if (!parsed_settings.has_value()) return std::move(parsed_settings.error());
  Settings& settings = *parsed_settings;

  const bool proc_macro = is_proc_macro(parsed->attrs);
  if (proc_macro) settings.set(Setting::AssertUnwindSafe);
  if (detect_proc_macro_hack(parsed->attrs)) settings.set(Setting::ProcMacroHack);
  if (settings.is_set(Setting::ProcMacroHack)) settings.set(Setting::AllowNotMacro);

  if (!proc_macro && !settings.is_set(Setting::AllowNotMacro)) {
    return Error(Span::call_site(), std::string(kGuardMessage));
  }

  TokenStream out;
  out.reserve(parsed->attrs.size() * 2 + parsed->signature.size() + 1);
  for (Attribute& attr : parsed->attrs) std::move(attr).emit_tokens(out);
  for (TokenTree& tree : parsed->signature) out.push(std::move(tree));
  pm::quote::push_group(out, Delimiter::Brace, gen_body(parsed->body, settings));
  return out;
}

TokenStream vandrel(TokenStream args, TokenStream item) {
  // The expander consumes its input; the item is kept for the failure path.
  // Copies share the trees' storage, so this costs one handle per tree.
  Result<TokenStream> expanded = impl_vandrel(std::move(args), item);
  if (expanded.has_value()) return std::move(*expanded);

  TokenStream out = std::move(item);
  out.extend(std::move(expanded.error()).into_compile_error());
  return out;
}

}  // namespace vandrel
