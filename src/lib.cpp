#include "lib.hpp"

#include "quote.hpp"

namespace vandrel::logic {

namespace {

using model::Delimiter;
using model::Span;
using model::TokenStream;
using model::TokenTree;

constexpr model::Str kGuardMessage =
    "#[vandrel] attribute can be used only with procedural macros\n"
    "\n"
    "  = hint: if you are really sure that #[vandrel] should be applied to "
    "this exact function, use #[vandrel(allow_not_macro)]\n";

using model::quote::ident;
using model::quote::joint;
using model::quote::punct;

// The call's fixed tokens, made once: `::std::panic::AssertUnwindSafe`,
// `||` and `::vandrel2::entry_point`.
constexpr TokenTree kUnwindSafePath[] = {joint(':'), punct(':'), ident("std"),
                                         joint(':'), punct(':'), ident("panic"),
                                         joint(':'), punct(':'), ident("AssertUnwindSafe")};
constexpr TokenTree kOrOr[] = {joint('|'), punct('|')};
constexpr TokenTree kEntryPoint[] = {joint(':'), punct(':'), ident("vandrel2"),
                                     joint(':'), punct(':'), ident("entry_point")};

// Whether the split's attributes and signature are the first `kept` trees of
// `item`, in order, as a split of `item` leaves them, with the body after
// them.
bool stands_in_place(const ParsedItem& parsed, const TokenStream& item, size_t kept) {
  if (kept >= item.size() ||
      parsed.signature.begin() != item.begin() + (kept - parsed.signature.size())) {
    return false;
  }
  for (size_t i = 0; i < parsed.attrs.size(); ++i) {
    if (parsed.attrs[i].pound != &item[2 * i] || parsed.attrs[i].group != &item[2 * i + 1]) {
      return false;
    }
  }
  return true;
}

}  // namespace

TokenStream Error::into_compile_error(model::Arena& arena) && {
  TokenStream out(arena, 3);
  out.push(model::Ident("compile_error", span_));
  out.push(model::Punct('!', model::Spacing::Alone, span_));
  TokenStream message(arena, 1);
  message.push(model::Literal::string(message_, span_));
  model::quote::push_group(out, Delimiter::Brace, model::moved(message), span_);
  return out;
}

bool is_proc_macro(const model::Vec<Attribute>& attrs) {
  for (const Attribute& attr : attrs) {
    if (attr.path == nullptr) continue;
    // `path_is_ident` for each name, with the text read once.
    const model::Str text = attr.path->text();
    if (text == "proc_macro" || text == "proc_macro_derive" || text == "proc_macro_attribute") {
      return true;
    }
  }
  return false;
}

bool detect_proc_macro_hack(const model::Vec<Attribute>& attrs) {
  for (const Attribute& attr : attrs) {
    if (attr.path_is_ident("proc_macro_hack")) return true;
  }
  return false;
}

TokenStream gen_body(const TokenTree& body, const Settings& settings, model::Arena& arena) {
  // Each stream is sized for the tokens it gets, so none grows.
  const bool wrap = settings.is_set(Setting::AssertUnwindSafe);
  TokenStream call_args(arena, wrap ? 12 : 5);
  if (wrap) {
    // `::std::panic::AssertUnwindSafe(|| body)`
    model::quote::push_all(call_args, kUnwindSafePath);
    TokenStream closure(arena, 3);
    model::quote::push_all(closure, kOrOr);
    closure.push(body);
    model::quote::push_group(call_args, Delimiter::Parenthesis, model::moved(closure));
  } else {
    // `|| body`
    model::quote::push_all(call_args, kOrOr);
    call_args.push(body);
  }
  // `, flag`
  call_args.push(punct(','));
  call_args.push(model::quote::boolean(settings.is_set(Setting::ProcMacroHack)));

  TokenStream call(arena, 7);
  model::quote::push_all(call, kEntryPoint);
  model::quote::push_group(call, Delimiter::Parenthesis, model::moved(call_args));
  return call;
}

Result<TokenStream> impl_vandrel(const TokenStream& args, TokenStream&& item) {
  model::Arena& arena = *item.arena();
  Result<ParsedItem> parsed = parse_input(item);
  if (!parsed.has_value()) return parsed.error();

  Result<Settings> parsed_settings = parse_settings(args);
  if (!parsed_settings.has_value()) return parsed_settings.error();
  Settings& settings = *parsed_settings;

  const bool proc_macro = is_proc_macro(parsed->attrs);
  if (proc_macro) settings.set(Setting::AssertUnwindSafe);
  if (detect_proc_macro_hack(parsed->attrs)) settings.set(Setting::ProcMacroHack);
  if (settings.is_set(Setting::ProcMacroHack)) settings.set(Setting::AllowNotMacro);

  if (!proc_macro && !settings.is_set(Setting::AllowNotMacro)) {
    return Error(Span::call_site(), kGuardMessage);
  }

  TokenStream body = gen_body(parsed->body, *parsed_settings, arena);
  const size_t kept = parsed->attrs.size() * 2 + parsed->signature.size();
  if (stands_in_place(*parsed, item, kept)) {
    // The answer is the item's own trees up to the body, where they stand,
    // and the new body in the old one's place: no tree is copied.
    TokenStream out = model::moved(item);
    out.truncate(kept);
    model::quote::push_group(out, Delimiter::Brace, model::moved(body));
    return out;
  }
  TokenStream out(arena, kept + 1);
  for (const Attribute& attr : parsed->attrs) attr.emit_tokens(out);
  out.extend(parsed->signature);
  model::quote::push_group(out, Delimiter::Brace, model::moved(body));
  return out;
}

TokenStream vandrel(TokenStream args, TokenStream item) {
  // The expander reads the item, and takes it only for its answer, so the
  // failure path has it as it came.
  Result<TokenStream> expanded = impl_vandrel(args, model::moved(item));
  if (expanded.has_value()) {
    // The answer took the item's room, or holds copies of its trees.
    item.release();
    return model::moved(*expanded);
  }

  Error error = expanded.error();
  TokenStream rendered = model::moved(error).into_compile_error(*item.arena());
  item.reserve(item.size() + rendered.size());
  item.extend(rendered);
  return item;
}

}  // namespace vandrel::logic
