#pragma once

#include <string_view>

// The attributes of the datoms in plans and fills.
namespace velunda::domain::attribute {

using Name = std::string_view;

// A plan is a tree: form entity -> root entity -> root section. Sections, slots, fields and validations point at
// their parents, so that adding one touches no other. A pointer counts only as an entity reference. Attributes that
// only the editor knows (display rules, calculations, widths) are stored and copied like any other.
inline constexpr Name form = "Form";                 // form entity -> root entity
inline constexpr Name root_section = "RootSection";  // root entity -> section
inline constexpr Name form_title = "FormTitle";      // on the root entity

inline constexpr Name section_title = "SectionTitle";                                  // every section has one
inline constexpr Name section_poly = "SectionPoly";                                    // true if the section repeats
inline constexpr Name section_parent_section_pointer = "SectionParentSectionPointer";  // section -> its parent
inline constexpr Name section_item_order =
    "SectionItemOrder";  // of a section or a slot among its siblings, compared as bytes
inline constexpr Name section_color = "SectionColor";
inline constexpr Name section_display_style = "SectionDisplayStyle";
inline constexpr Name section_content = "SectionContent";
inline constexpr Name section_field = "SectionField";                 // slot -> section
inline constexpr Name section_field_pointer = "SectionFieldPointer";  // field -> slot

inline constexpr Name field_label = "FieldLabel";
inline constexpr Name field_input_type = "FieldInputType";
inline constexpr Name field_important = "FieldImportant";  // a number, as text or as an integer
inline constexpr Name field_list_ref = "FieldListRef";     // the id of a list
inline constexpr Name field_option = "FieldOption";        // field -> option; the one attribute here with many values
inline constexpr Name field_option_label = "FieldOptionLabel";
inline constexpr Name field_value = "FieldValue";               // the stored value of an option
inline constexpr Name field_option_order = "FieldOptionOrder";  // a position from "0", compared as text

inline constexpr Name validation = "Validation";               // validation -> field
inline constexpr Name validation_target = "ValidationTarget";  // validation -> field
inline constexpr Name validation_type = "ValidationType";      // "required" or "length"
inline constexpr Name validation_min = "ValidationMin";
inline constexpr Name validation_max = "ValidationMax";

// A fill is made of fill fields, each one answer, and polyances, each one instance of a repeating section. Of the
// datoms of one entity and attribute the last counts.
inline constexpr Name fill_field_plan = "FillFieldPlan";                       // fill field -> the plan's field
inline constexpr Name fill_value = "FillValue";                                // the answer, of any kind
inline constexpr Name fill_field_parent_polyance = "FillFieldParentPolyance";  // fill field -> polyance
inline constexpr Name fill_polyance_plan = "FillPolyancePlan";                 // polyance -> the plan's section
inline constexpr Name fill_submitted = "FillSubmitted";  // "s:true" on the fill's own id, once for each submission

// Who wrote a transaction and when, on the transaction's id. Readers of content skip these.
inline constexpr Name tx_user_id = "tx/user_id";
inline constexpr Name tx_email = "tx/email";
inline constexpr Name tx_timestamp = "tx/timestamp";

constexpr bool is_tx_metadata(Name name) { return name.starts_with("tx/"); }

}  // namespace velunda::domain::attribute
