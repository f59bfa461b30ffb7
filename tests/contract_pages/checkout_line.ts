// Checkout lines as a typed page builds them in a store of two tax rates:
// a free-priced line states its rate, a catalog line may leave it out.
import type { CheckoutItemInput, OpenOrdersSettlePreviewInput } from "@/out/actions";

const free_priced: CheckoutItemInput = {
  open_order_item_id: null, item_id: null, name: "Arreglo bajo", price: "12.00", quantity: "1",
  tax_rate: "21.00", line_discount_percentage: null, notes: null, selected_attributes: null,
  adjustment_kind: null, gift_card_number: null,
};
const catalog: CheckoutItemInput = {
  open_order_item_id: null, item_id: 7, name: "Camisa", price: "3.50", quantity: "2",
  line_discount_percentage: null, notes: null, selected_attributes: null, adjustment_kind: null,
  gift_card_number: null,
};
// The rate is decimal text, as every amount on the wire.
// @ts-expect-error
const numeric_rate: CheckoutItemInput = { ...catalog, tax_rate: 21 };

export const preview: OpenOrdersSettlePreviewInput = {
  tickets: [], items: [free_priced, catalog, numeric_rate], client_id: null, discount_percentage: null,
};
